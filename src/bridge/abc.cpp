#include "bridge/abc.hpp"
#include "bridge/class.hpp"

#include <string>

#include "bridge/async.hpp"
#include "bridge/convert.hpp"
#include "bridge/imports.hpp"
#include "bridge/plain.hpp"
#include "bridge/shim.hpp"

namespace qo::py {
namespace {

Task<py::object> Nothing() { co_return py::none(); }

}  // namespace

py::object MakeAbstractClass(py::module_& m, const char* name, const char* doc, py::tuple bases) {
  py::handle abc_base = ImportAttr("abc", "ABC");
  py::handle abc_meta = ImportAttr("abc", "ABCMeta");
  py::list all_bases;
  for (py::handle b : bases) all_bases.append(b);
  all_bases.append(abc_base);
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  py::object cls = abc_meta(py::str(name), py::tuple(all_bases), ns);
  m.attr(name) = cls;
  return cls;
}

void AbstractAsyncMethod(py::handle cls, const char* name, const char* params, const char* doc) {
  std::string module = py::cast<std::string>(cls.attr("__module__"));
  std::string qualname = py::cast<std::string>(cls.attr("__qualname__")) + "." + name;
  py::cpp_function impl([](py::args, py::kwargs) { return Nothing(); });
  py::object fn = MakeAsyncShim(impl, name, qualname.c_str(), module.c_str(), params, doc);
  fn.attr("__isabstractmethod__") = true;
  py::setattr(cls, name, fn);
}

void AbstractMethod(py::handle cls, const char* name, const char* params, const char* doc) {
  ShimForm form;
  form.body = ShimForm::Body::kAbstract;
  DefShim(cls, name, py::handle(), params, doc, form);
}

py::object NewClass(py::handle module_name, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  ns["__module__"] = module_name;
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  PyObject* meta = bases.empty() ? reinterpret_cast<PyObject*>(&PyType_Type) : reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr()));
  return py::reinterpret_borrow<py::object>(meta)(py::str(name), bases, ns);
}

py::object MakeProtocol(py::module_& m, const char* name, const char* doc, std::initializer_list<ProtocolMember> members) {
  std::string module = py::cast<std::string>(m.attr("__name__"));
  py::dict ns;
  py::cpp_function nothing([](py::args) { return py::none(); });
  for (const ProtocolMember& member : members) {
    std::string qualname = std::string(name) + "." + member.name;
    if (member.params != nullptr && member.is_async) {
      ns[member.name] = MakeAsyncShim(nothing, member.name, qualname.c_str(), module.c_str(), member.params, member.doc, false);
    } else if (member.params != nullptr) {
      ns[member.name] = MakeEagerFunction(nothing, member.name, qualname.c_str(), module.c_str(), member.params, member.doc);
    } else {
      py::cpp_function getter([](py::handle) { return py::none(); }, py::name(member.name));
      ns[member.name] = ImportAttr("builtins", "property")(getter, py::none(), py::none(),
                                                           member.doc != nullptr ? py::object(py::str(member.doc)) : py::object(py::none()));
    }
  }
  py::object cls = NewClass(m.attr("__name__"), name, py::make_tuple(ImportAttr("typing", "Protocol")), ns, doc);
  cls = ImportAttr("typing", "runtime_checkable")(cls);
  m.attr(name) = cls;
  return cls;
}

py::object MakeClass(py::module_& m, const char* name, const char* doc, py::tuple bases) {
  py::object cls = NewClass(m.attr("__name__"), name, std::move(bases), py::dict(), doc);
  m.attr(name) = cls;
  return cls;
}

void AbstractProperty(py::handle cls, const char* name, const char* doc) {
  py::cpp_function getter([](py::handle) -> py::object { return py::none(); });
  py::object text = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  py::object prop = ImportAttr("abc", "abstractproperty")(getter, py::none(), py::none(), text);
  // Before Python 3.12 a property subclass drops the doc it is given (its class's __doc__ shadows
  // it); the instance's own __doc__ holds it on every version.
  prop.attr("__doc__") = text;
  py::setattr(cls, name, prop);
}

void DefPlainProperty(py::handle cls, const char* name, py::handle fn, const char* doc) {
  py::object prop = ImportAttr("builtins", "property")(fn, py::none(), py::none(),
                                                       doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

void FinishAbstractClass(py::handle cls) { ImportAttr("abc", "update_abstractmethods")(cls); }

void RegisterImplementation(py::handle interface, py::handle cls) {
  py::handle meta(reinterpret_cast<PyObject*>(Py_TYPE(interface.ptr())));
  meta.attr("register")(interface, cls);
}

}  // namespace qo::py
