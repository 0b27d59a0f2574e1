/*
 * Builds Python abstract classes at run time: the class is created first with no operations, and
 * each abstract method or property is then set on it as an attribute. ABCMeta collects abstract
 * names only while it creates a class, so FinishAbstractClass has to run after the last addition,
 * or the class could still be instantiated. Subclasses made before that call do not pick up the
 * new names.
 */
#include "bridge/abc.hpp"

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
  // ABC goes last so that bases already deriving from it still give a valid method resolution
  // order: (Base, ABC) works, while (ABC, Base) raises TypeError.
  all_bases.append(abc_base);
  py::dict ns;
  // AbstractAsyncMethod reads this back to give its functions the same module as their class.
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
  // The shim passes on every declared parameter, so one catch-all signature fits any `params`.
  // Each call makes a fresh Task, which pybind11 turns into the coroutine the shim awaits.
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
  // With no setter or deleter, assigning or deleting the attribute on an instance raises
  // AttributeError.
  py::object prop = ImportAttr("builtins", "property")(fn, py::none(), py::none(),
                                                       doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

void FinishAbstractClass(py::handle cls) { ImportAttr("abc", "update_abstractmethods")(cls); }

void RegisterImplementation(py::handle interface, py::handle cls) {
  py::handle meta(reinterpret_cast<PyObject*>(Py_TYPE(interface.ptr())));
  // Looked up on the metaclass, `register` is unbound, so the interface is passed explicitly as
  // its first argument.
  meta.attr("register")(interface, cls);
}

}  // namespace qo::py
