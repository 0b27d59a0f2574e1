// quarlo.core.registry: the generic name registry.
#include "quarlo/core/registry.hpp"

#include "quarlo/errors/base.hpp"

namespace qo::core {

QO_ERROR_CLASS_ACCESSOR(RegistryClass, "quarlo.core.registry", "Registry")
QO_ERROR_CLASS_ACCESSOR(RegistryErrorClass, "quarlo.core.registry", "RegistryError")

void InitRegistry(py::handle self) { py::setattr(self, "_items", py::dict()); }

py::dict RegistryItems(py::handle self) { return self.attr("_items"); }

py::object RegistryFind(py::handle self, py::handle name) {
  py::dict items = RegistryItems(self);
  PyObject* item = PyDict_GetItemWithError(items.ptr(), name.ptr());  // borrowed
  if (item == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(item);
}

py::object RegistryGet(py::handle self, py::handle name) {
  py::object item = RegistryFind(self, name);
  if (!item) RaiseRegistryError("'" + qo::py::Str(name) + "' is not registered");
  return item;
}

void RaiseRegistryError(const std::string& message) { qo::py::Raise(RegistryErrorClass(), message); }

}  // namespace qo::core

namespace qo::modules {

void BindCoreRegistry(py::module_& m) {
  using qo::core::Registry;
  m.doc() = "The generic name registry.";
  py::object root = py::module_::import("quarlo.errors.base").attr("QuarloError");
  m.attr("QuarloError") = root;

  qo::errors::DefineErrorWithInit(
      m, "RegistryError", root, "A registry operation failed; `get` raises it for a name that is not registered.",
      [](py::object self, py::object message) {
        qo::errors::InitRoot(self, message, py::str("REGISTRY_ERROR"), qo::errors::Details("message", message));
      },
      py::arg("message") = "Registry operation failed");

  py::class_<Registry> cls(m, "Registry", py::dynamic_attr(),
                           "A map from unique names to items, kept in registration order.\n\n"
                           "Generic over the item type: subclass ``Registry[T]``.");
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h) {
        v_h.value_ptr() = new Registry();
        qo::core::InitRegistry(reinterpret_cast<PyObject*>(v_h.inst));
      },
      py::detail::is_new_style_constructor());
  cls.def(
      "register",
      [](py::object self, py::object name, py::object item) { qo::core::RegistryItems(self)[name] = item; },
      py::arg("name"), py::arg("item"),
      "Stores `item` under `name`; an item already there is replaced and the name keeps its place.");
  cls.def(
      "unregister",
      [](py::object self, py::object name) {
        py::dict items = qo::core::RegistryItems(self);
        int present = PyDict_Contains(items.ptr(), name.ptr());
        if (present < 0 || (present == 1 && PyDict_DelItem(items.ptr(), name.ptr()) < 0)) {
          throw py::error_already_set();
        }
      },
      py::arg("name"), "Removes `name` and its item; a name that is not there is ignored.");
  cls.def("get", &qo::core::RegistryGet, py::arg("name"),
          "The item stored under `name`; RegistryError when the name is not registered.");
  cls.def(
      "list", [](py::handle self) { return py::list(qo::core::RegistryItems(self)); },
      "A new list of the registered names, in registration order.");
  cls.def(
      "__contains__", [](py::object self, py::object name) { return qo::core::RegistryItems(self).contains(name); },
      py::arg("name"));
  // Registry[T] names the registry of T items, for subclassing and annotations.
  py::object generic_alias = py::module_::import("types").attr("GenericAlias");
  py::cpp_function class_getitem(
      [generic_alias](py::object klass, py::object item) { return generic_alias(klass, item); },
      py::name("__class_getitem__"));
  cls.attr("__class_getitem__") = py::reinterpret_steal<py::object>(PyClassMethod_New(class_getitem.ptr()));
  m.attr("__all__") = py::list(py::make_tuple("Registry", "RegistryError"));
}

}  // namespace qo::modules
