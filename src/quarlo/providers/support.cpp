#include "quarlo/providers/support.hpp"

#include <cmath>
#include <limits>

namespace qo::modules::support {
namespace {

// The descriptor standing for an abstract operation: ABCMeta sees __isabstractmethod__ on it.
struct AbstractOperation {
  std::string name;
};

py::handle AbstractOperationType(py::module_& scope) {
  static PyObject* type = [&scope] {
    auto cls = py::class_<AbstractOperation>(scope, "_AbstractOperation");
    cls.def(py::init<>());
    cls.def_property_readonly("__isabstractmethod__", [](const AbstractOperation&) { return true; });
    cls.def("__get__", [](py::object self, py::object obj, py::object) -> py::object {
      if (obj.is_none()) return self;
      std::string name = self.cast<const AbstractOperation&>().name;
      std::string owner = py::cast<std::string>(py::type::handle_of(obj).attr("__name__"));
      return py::cpp_function([name, owner](py::args, py::kwargs) -> py::object {
        qo::py::RaiseBuiltin(PyExc_NotImplementedError, owner + "." + name + "() is abstract: a subclass must define it");
      });
    }, py::arg("obj"), py::arg("owner") = py::none());
    py::object type_obj = cls;
    py::delattr(scope, "_AbstractOperation");
    return type_obj.release().ptr();
  }();
  return type;
}

}  // namespace



py::object MakeClass(py::module_& m, const char* name, py::tuple bases, const char* doc,
                     std::initializer_list<const char*> abstract_names, bool abstract_meta) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc != nullptr) ns["__doc__"] = doc;
  for (const char* abstract : abstract_names) {
    ns[abstract] = AbstractOperationType(m)();
    py::object op = ns[abstract];
    op.cast<AbstractOperation&>().name = abstract;
  }
  py::object meta = (abstract_meta || abstract_names.size() > 0)
                        ? py::object(py::module_::import("abc").attr("ABCMeta"))
                        : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = meta(name, bases, ns);
  m.attr(name) = cls;
  return cls;
}

void FinishClass(py::handle cls) { py::module_::import("abc").attr("update_abstractmethods")(cls); }

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
}

void DefAsyncMethod(py::handle cls, const char* name, py::cpp_function impl, const char* params, const char* doc) {
  qo::py::DefAsync(cls, name, std::move(impl), params, doc);
}

Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed) {
  Forwarded f;
  const size_t n = args.size();
  for (size_t i = 0; i < std::min(n, fixed); ++i) f.args.push_back(args[i]);
  if (n > fixed && PyDict_Check(args[fixed].ptr())) {
    f.options = py::reinterpret_borrow<py::dict>(args[fixed]);
  } else {
    f.options = py::dict();
  }
  for (auto item : kwargs) f.options[item.first] = item.second;
  return f;
}







}  // namespace qo::modules::support
