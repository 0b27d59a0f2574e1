// The in-memory name registries that evaluation and reflection share (not a Python module of its
// own): synchronous name-to-item stores in registration order. Registering a name again replaces
// its item in place; a removed name that is registered again goes to the end. Items are any values,
// held by reference, never copied, checked or called. Each package describes its registries with a
// RegistryTexts table (its docstrings and the name of register's value parameter) and a
// RegistryShape per class (which optional members it has).
//
// Concurrency: event-loop thread, GIL held; no lock (no operation suspends).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

// A package's docstrings of the registry members.
struct RegistryTexts {
  const char* register_doc;
  const char* get_doc;
  const char* list_names_doc;
  const char* has_doc;
  const char* all_doc;
  const char* remove_doc;
  const char* count_doc;
};

// The members one registry class has beyond register, get, list_names and has.
struct RegistryShape {
  const char* value_arg;          // the name of register's second parameter
  const char* storage = nullptr;  // a read-only view of the map under this name, when set
  bool with_all = true;           // all()
  bool removable = false;         // remove() and count()
};

// One C++ type per Python class (pybind11 binds each type once): `Tag` is a type of the binding
// module's own, e.g. Registry<struct AnalyzerRegistryTag>.
template <typename Tag>
struct Registry {
  py::dict items;  // name -> item, insertion-ordered
};

inline py::object RegistryGet(py::dict& items, py::handle name) {
  PyObject* item = PyDict_GetItemWithError(items.ptr(), name.ptr());
  if (item == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(item);
}

// Binds Registry<Tag> as class `name` of `m`.
template <typename Tag>
void BindRegistry(py::module_& m, const char* name, const char* doc, const RegistryTexts& texts,
                  const RegistryShape& shape) {
  using R = Registry<Tag>;
  py::class_<R> cls(m, name, doc, qo::py::GcMembers<R, &R::items>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  if (shape.storage != nullptr) {
    cls.def_property_readonly(
        shape.storage, [](R& self) { return self.items; }, "The map from name to component (the registry's own).");
  }
  cls.def(
      "register", [](R& self, py::object name, py::object item) { self.items[name] = item; }, py::arg("name"),
      py::arg(shape.value_arg), texts.register_doc);
  cls.def(
      "get", [](R& self, py::object name) { return RegistryGet(self.items, name); }, py::arg("name"), texts.get_doc);
  cls.def(
      "list_names", [](R& self) { return qo::py::Steal<py::list>(PyDict_Keys(self.items.ptr())); },
      texts.list_names_doc);
  cls.def(
      "has",
      [](R& self, py::object name) {
        int found = PyDict_Contains(self.items.ptr(), name.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
      },
      py::arg("name"), texts.has_doc);
  if (shape.with_all) {
    cls.def(
        "all", [](R& self) { return qo::py::Steal<py::list>(PyDict_Values(self.items.ptr())); },
        texts.all_doc);
  }
  if (shape.removable) {
    cls.def(
        "remove",
        [](R& self, py::object name) -> py::object { return self.items.attr("pop")(name, py::none()); },
        py::arg("name"), texts.remove_doc);
    cls.def(
        "count", [](R& self) { return static_cast<Py_ssize_t>(PyDict_Size(self.items.ptr())); }, texts.count_doc);
  }
}

}  // namespace qo::mod::runtime::assessment
