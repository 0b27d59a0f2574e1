// The in-memory registries of the evaluation framework: synchronous name-to-item stores in
// registration order. Registering a name again replaces its item in place; a removed name that is
// registered again goes to the end. Items are any values, held by reference, never copied or
// inspected. No operation raises for a text name.
//
// Concurrency: event-loop thread, GIL held; no lock (no operation suspends).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::registry {
namespace py = pybind11;

// One C++ type per Python class (pybind11 binds each type once).
template <int Tag>
struct Registry {
  py::dict items;  // name -> item, insertion-ordered
};

// Binds Registry<Tag> as class `name` of `m`, with remove() and count() when `removable`.
template <int Tag>
void BindRegistry(py::module_& m, const char* name, const char* doc, bool removable) {
  using R = Registry<Tag>;
  py::class_<R> cls(m, name, doc, qo::py::GcMembers<R, &R::items>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  cls.def(
      "register", [](R& self, py::object name, py::object item) { self.items[name] = item; }, py::arg("name"),
      py::arg("item"), "Stores `item` under `name`; an existing name keeps its position and gets the new item.");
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
      py::arg("name"), "The item stored under `name`, or None.");
  cls.def(
      "list_names", [](R& self) { return py::list(self.items.attr("keys")()); },
      "A new list of every name, in registration order.");
  cls.def(
      "has",
      [](R& self, py::object name) {
        int found = PyDict_Contains(self.items.ptr(), name.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
      },
      py::arg("name"), "Whether `name` is registered (also when its item is None).");
  cls.def(
      "all", [](R& self) { return py::list(self.items.attr("values")()); },
      "A new list of every item, in the order of list_names().");
  if (removable) {
    cls.def(
        "remove",
        [](R& self, py::object name) -> py::object { return self.items.attr("pop")(name, py::none()); },
        py::arg("name"), "Takes `name` out and returns its item; None (and no change) when it is absent.");
    cls.def(
        "count", [](R& self) { return static_cast<Py_ssize_t>(PyDict_Size(self.items.ptr())); },
        "The number of names held.");
  }
}

}  // namespace qo::mod::runtime::evaluation::registry
