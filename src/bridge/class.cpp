/*
 * Builds Python classes at import time and stores each on its module. A protocol's members are
 * first gathered into a namespace dict, which then goes to NewClass; a plain class starts with an
 * empty one and gains its methods later.
 */
#include "bridge/class.hpp"

#include <string>

#include "bridge/async.hpp"
#include "bridge/imports.hpp"
#include "bridge/plain.hpp"
#include "bridge/shim.hpp"

namespace qo::py {

py::object MakeProtocol(py::module_& m, const char* name, const char* doc, std::initializer_list<ProtocolMember> members) {
  std::string module = py::cast<std::string>(m.attr("__name__"));
  py::dict ns;
  // Takes any positional arguments, so this one body can stand behind each method whatever its
  // parameter list.
  py::cpp_function nothing([](py::args) { return py::none(); });
  for (const ProtocolMember& member : members) {
    std::string qualname = std::string(name) + "." + member.name;
    if (member.params != nullptr && member.is_async) {
      ns[member.name] = MakeAsyncShim(nothing, member.name, qualname.c_str(), module.c_str(), member.params, member.doc, false);
    } else if (member.params != nullptr) {
      ns[member.name] = MakeEagerFunction(nothing, member.name, qualname.c_str(), module.c_str(), member.params, member.doc);
    } else {
      // Null `params` selects a property even when `is_async` is set; the two None arguments leave
      // it without setter or deleter.
      py::cpp_function getter([](py::handle) { return py::none(); }, py::name(member.name));
      ns[member.name] = ImportAttr("builtins", "property")(getter, py::none(), py::none(),
                                                           member.doc != nullptr ? py::object(py::str(member.doc)) : py::object(py::none()));
    }
  }
  py::object cls = NewClass(m.attr("__name__"), name, py::make_tuple(ImportAttr("typing", "Protocol")), ns, doc);
  // Without this step, isinstance against the protocol raises TypeError.
  cls = ImportAttr("typing", "runtime_checkable")(cls);
  m.attr(name) = cls;
  return cls;
}

py::object MakeClass(py::module_& m, const char* name, const char* doc, py::tuple bases) {
  py::object cls = NewClass(m.attr("__name__"), name, std::move(bases), py::dict(), doc);
  m.attr(name) = cls;
  return cls;
}

}  // namespace qo::py
