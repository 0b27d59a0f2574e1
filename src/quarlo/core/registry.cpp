// quarlo.core.registry: the generic name registry.
#include "quarlo/core/registry.hpp"

#include "bridge/typed_state.hpp"
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::mod::core::registry {
namespace py = pybind11;

// A registry's state: its one dict of items, never replaced while the registry lives (the
// collector may clear it; it is then made again, empty).
struct RegistryState {
  // Null after the collector has cleared it, so code that reaches the state directly must test it
  // before use.
  py::dict items;
};

}  // namespace qo::mod::core::registry

namespace qo::mod::core {
using ::qo::mod::core::registry::RegistryState;

QO_ERROR_CLASS_ACCESSOR(RegistryErrorClass, kRegistryError)

void InitRegistry(py::handle self) { qo::py::InitState(self, RegistryState{py::dict()}); }

// Fills in a fresh dict if the field is null, so callers always get a usable one. The result
// shares the registry's dict, and changes made through it are changes to the registry.
py::dict RegistryItems(py::handle self) {
  RegistryState& s = qo::py::State<RegistryState>(self);
  if (!s.items) s.items = py::dict();
  return s.items;
}

py::object RegistryFind(py::handle self, py::handle name) {
  py::dict items = RegistryItems(self);
  // A null result has two meanings: the name is missing, or hashing or comparing it failed, as
  // with a list for a name. The error indicator tells them apart, and a failure is passed on
  // instead of being taken for a miss.
  PyObject* item = PyDict_GetItemWithError(items.ptr(), name.ptr());  // borrowed
  if (item == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  // Takes a reference of its own, so the item outlives its removal from the dict while the caller
  // holds it.
  return py::reinterpret_borrow<py::object>(item);
}

py::object RegistryGet(py::handle self, py::handle name) {
  py::object item = RegistryFind(self, name);
  // Tests for a null object, not for None: an item stored as None is returned like any other.
  if (!item) RaiseRegistryError("'" + qo::py::Str(name) + "' is not registered");
  return item;
}

void RaiseRegistryError(const std::string& message) { qo::py::Raise(RegistryErrorClass(), message); }

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreRegistry(py::module_& m) {
  m.doc() = "The generic name registry.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;

  qo::mod::errors::DefineErrorWithInit(
      m, "RegistryError", root, "A registry operation failed; `get` raises it for a name that is not registered.",
      [](py::object self, py::object message) {
        // The message goes in twice, as the error's text and under `message` in its details,
        // together with the fixed code REGISTRY_ERROR.
        qo::mod::errors::InitRoot(self, message, py::str("REGISTRY_ERROR"), qo::mod::errors::Details("message", message));
      },
      py::arg("message") = "Registry operation failed");

  py::object cls = qo::py::MakeStateClass<qo::mod::core::RegistryState, &qo::mod::core::RegistryState::items>(
      m, "Registry",
      "A map from unique names to items, kept in registration order.\n\n"
      "Generic over the item type: subclass ``Registry[T]``. A subclass's own __init__ must call "
      "``super().__init__()`` first.");
  qo::py::DefMethod(cls, "__init__", [](py::handle self) { qo::mod::core::InitRegistry(self); },
                    "A new registry with no items.");
  qo::py::DefMethod(
      cls, "register",
      [](py::handle self, py::object name, py::object item) {
        // Setting an existing key keeps its position: a, b and then a again lists as a, b. An
        // unhashable name raises here and leaves the dict as it was.
        if (PyDict_SetItem(qo::mod::core::RegistryItems(self).ptr(), name.ptr(), item.ptr()) < 0) {
          throw py::error_already_set();
        }
      },
      py::arg("name"), py::arg("item"),
      "Stores `item` under `name`; an item already there is replaced and the name keeps its place.");
  qo::py::DefMethod(
      cls, "unregister",
      [](py::handle self, py::object name) {
        // Holding the dict here keeps it alive across both calls below, which may run the name's
        // own `__hash__` and `__eq__`.
        py::dict items = qo::mod::core::RegistryItems(self);
        int present = PyDict_Contains(items.ptr(), name.ptr());
        // The delete is tried only for a name that is present, since PyDict_DelItem raises
        // KeyError for a missing one. Either call returns a negative number with a Python error
        // set. A name removed and registered again goes to the end of the order.
        if (present < 0 || (present == 1 && PyDict_DelItem(items.ptr(), name.ptr()) < 0)) {
          throw py::error_already_set();
        }
      },
      py::arg("name"), "Removes `name` and its item; a name that is not there is ignored.");
  qo::py::DefMethod(cls, "get", &qo::mod::core::RegistryGet, py::arg("name"),
                    "The item stored under `name`; RegistryError when the name is not registered.");
  // Building a list from a dict takes its keys. As the list is separate, a caller may unregister
  // names while looping over it.
  qo::py::DefMethod(
      cls, "list", [](py::handle self) { return py::list(qo::mod::core::RegistryItems(self)); },
      "A new list of the registered names, in registration order.");
  qo::py::DefMethod(
      cls, "__contains__",
      [](py::handle self, py::object name) {
        int present = PyDict_Contains(qo::mod::core::RegistryItems(self).ptr(), name.ptr());
        // The check has to come before the comparison with 1, or a failed lookup would return
        // false with a Python error still pending.
        if (present < 0) throw py::error_already_set();
        return present == 1;
      },
      py::arg("name"), "Whether an item is stored under `name`.");
  qo::py::DefStateProperty<qo::mod::core::RegistryState>(
      cls, "_items",
      [](qo::mod::core::RegistryState& s) {
        // Same rule as in RegistryItems: a cleared dict is made again and kept in the state, so
        // later reads give the same object.
        if (!s.items) s.items = py::dict();
        return s.items;
      },
      "The dict of items itself (name to item, in registration order), for derived registries.");
  // Registry[T] names the registry of T items, for subclassing and annotations.
  py::handle generic_alias = qo::py::Imported(qo::py::ImportName::kTypesGenericAlias);
  py::cpp_function class_getitem(
      [generic_alias](py::object klass, py::object item) { return generic_alias(klass, item); },
      py::name("__class_getitem__"));
  // The classmethod wrapper supplies `klass`. Without it, `Registry[int]` would call the function
  // with `int` alone; with it the call gets (Registry, int), and a subclass passes itself.
  cls.attr("__class_getitem__") = qo::py::Steal(PyClassMethod_New(class_getitem.ptr()));
  m.attr("__all__") = py::list(py::make_tuple("Registry", "RegistryError"));
}

}  // namespace qo::modules
