// The in-memory name registries that evaluation and reflection share (not a Python module of its
// own): synchronous name-to-item stores in registration order. Registering a name again replaces
// its item in place; a removed name that is registered again goes to the end. Items are any values,
// held by reference, never copied, checked or called. Each package describes its registries with a
// RegistryTexts table (its docstrings and the name of register's value parameter) and a
// RegistryShape per class (which optional members it has).
//
// Concurrency: event-loop thread, GIL held; no lock (no operation suspends).
#pragma once

#include <stdexcept>
#include <type_traits>

#include "bridge/bridge.hpp"
#include "bridge/stepped_dict.hpp"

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
// module's own, e.g. Registry<struct AnalyzerRegistryTag>. `Table` is py::dict for a registry that
// hands its map out (`storage`), else a qo::py::SteppedDict: a registry of a caller's results
// (evaluations by id) grows a few entries a registration however many it holds.
template <typename Tag, typename Table = py::dict>
struct Registry {
  Table items;  // name -> item, insertion-ordered

  int Traverse(visitproc visit, void* arg) const { return items.Traverse(visit, arg); }
  void Clear() { items.ReleaseAll(); }
};

inline py::object RegistryGet(py::dict& items, py::handle name) {
  PyObject* item = PyDict_GetItemWithError(items.ptr(), name.ptr());
  if (item == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(item);
}
inline py::object RegistryGet(qo::py::SteppedDict& items, py::handle name) {
  PyObject* item = items.Find(name.ptr());
  return item != nullptr ? py::reinterpret_borrow<py::object>(item) : py::object(py::none());
}
inline void RegistrySet(py::dict& items, py::handle name, py::handle item) { items[name] = item; }
inline void RegistrySet(qo::py::SteppedDict& items, py::handle name, py::handle item) {
  items.Set(name.ptr(), item.ptr());
}
inline bool RegistryHas(py::dict& items, py::handle name) {
  int found = PyDict_Contains(items.ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}
inline bool RegistryHas(qo::py::SteppedDict& items, py::handle name) { return items.Find(name.ptr()) != nullptr; }
inline py::list RegistryKeys(py::dict& items) { return qo::py::Steal<py::list>(PyDict_Keys(items.ptr())); }
inline py::list RegistryKeys(qo::py::SteppedDict& items) { return qo::py::Steal<py::list>(items.Keys()); }
inline py::list RegistryValues(py::dict& items) { return qo::py::Steal<py::list>(PyDict_Values(items.ptr())); }
inline py::list RegistryValues(qo::py::SteppedDict& items) { return qo::py::Steal<py::list>(items.Values()); }
// The item of `name`, taken out; None (and no change) when absent.
inline py::object RegistryPop(py::dict& items, py::handle name) { return items.attr("pop")(name, py::none()); }
inline py::object RegistryPop(qo::py::SteppedDict& items, py::handle name) {
  PyObject* item = items.Pop(name.ptr());
  return item != nullptr ? qo::py::Steal<py::object>(item) : py::object(py::none());
}
inline Py_ssize_t RegistryCount(py::dict& items) { return PyDict_Size(items.ptr()); }
inline Py_ssize_t RegistryCount(qo::py::SteppedDict& items) { return static_cast<Py_ssize_t>(items.size()); }

// Binds Registry<Tag, Table> as class `name` of `m`.
template <typename Tag, typename Table = py::dict>
void BindRegistry(py::module_& m, const char* name, const char* doc, const RegistryTexts& texts,
                  const RegistryShape& shape) {
  using R = Registry<Tag, Table>;
  constexpr bool kShared = std::is_same_v<Table, py::dict>;
  auto gc = [] {
    if constexpr (kShared) {
      return qo::py::GcMembers<R, &R::items>();
    } else {
      return qo::py::GcType<R>();
    }
  };
  py::class_<R> cls(m, name, doc, gc());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  if constexpr (kShared) {
    if (shape.storage != nullptr) {
      cls.def_property_readonly(
          shape.storage, [](R& self) { return self.items; }, "The map from name to component (the registry's own).");
    }
  } else if (shape.storage != nullptr) {
    throw std::logic_error("a registry that hands its map out keeps it in a py::dict");
  }
  cls.def(
      "register", [](R& self, py::object name, py::object item) { RegistrySet(self.items, name, item); },
      py::arg("name"), py::arg(shape.value_arg), texts.register_doc);
  cls.def(
      "get", [](R& self, py::object name) { return RegistryGet(self.items, name); }, py::arg("name"), texts.get_doc);
  cls.def("list_names", [](R& self) { return RegistryKeys(self.items); }, texts.list_names_doc);
  cls.def(
      "has", [](R& self, py::object name) { return RegistryHas(self.items, name); }, py::arg("name"), texts.has_doc);
  if (shape.with_all) {
    cls.def("all", [](R& self) { return RegistryValues(self.items); }, texts.all_doc);
  }
  if (shape.removable) {
    cls.def(
        "remove", [](R& self, py::object name) { return RegistryPop(self.items, name); }, py::arg("name"),
        texts.remove_doc);
    cls.def("count", [](R& self) { return RegistryCount(self.items); }, texts.count_doc);
  }
}

}  // namespace qo::mod::runtime::assessment
