// The in-memory registries of heuristic reflection: synchronous name-to-component stores in
// registration order. Registering a name again replaces its component in place. Components are any
// values, held by reference, never copied, checked or called. Nothing is kept per tenant: one
// registry serves whoever holds it.
//
// Concurrency: event-loop thread, GIL held; no lock (no operation suspends).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::registry {
namespace py = pybind11;

// One C++ type per Python class (pybind11 binds each type once).
template <int Tag>
struct Registry {
  py::dict items;  // name -> component, insertion-ordered
};

// Binds Registry<Tag> as class `name` of `m`: register(name, <value_arg>), get, list_names, has,
// and all() when `with_all`. `storage` names the read-only view of the map (e.g. "_analyzers").
template <int Tag>
void BindRegistry(py::module_& m, const char* name, const char* doc, const char* storage, const char* value_arg,
                  bool with_all) {
  using R = Registry<Tag>;
  py::class_<R> cls(m, name, doc, qo::py::GcMembers<R, &R::items>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  cls.def_property_readonly(
      storage, [](R& self) { return self.items; }, "The map from name to component (the registry's own).");
  cls.def(
      "register", [](R& self, py::object name, py::object value) { self.items[name] = value; }, py::arg("name"),
      py::arg(value_arg), "Stores the component under `name`; an existing name keeps its place and gets the new one.");
  cls.def(
      "get",
      [](R& self, py::object name) -> py::object {
        PyObject* item = PyDict_GetItemWithError(self.items.ptr(), name.ptr());
        if (item == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          return py::none();
        }
        return py::reinterpret_borrow<py::object>(item);
      },
      py::arg("name"), "The component registered under `name`, or None.");
  cls.def(
      "list_names", [](R& self) { return py::reinterpret_steal<py::list>(PyDict_Keys(self.items.ptr())); },
      "A new list of the registered names, in order of first registration.");
  cls.def(
      "has",
      [](R& self, py::object name) {
        int found = PyDict_Contains(self.items.ptr(), name.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
      },
      py::arg("name"), "Whether `name` is registered (also when its component is None).");
  if (with_all) {
    cls.def(
        "all", [](R& self) { return py::reinterpret_steal<py::list>(PyDict_Values(self.items.ptr())); },
        "A new list of the registered components, in the order of list_names().");
  }
}

}  // namespace qo::mod::runtime::reflection::registry
