// quarlo.runtime.reflection.registry.reflection_registry: InMemoryReflectionRegistry, the
// in-process store of reflection results by reflection id.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::registry {
namespace py = pybind11;

// Keeps reflection results in one Python dict that the bound methods share, so its insertion order
// is the order all() returns. The key is read from the result when it is registered; changing
// reflection_id on the object later does not move the entry. Removing an id and registering it
// again puts it at the end.
struct ReflectionRegistry {
  py::dict reflections;  // reflection id -> ReflectionResult, in order of first registration
};

}  // namespace qo::mod::runtime::reflection::registry

namespace qo::modules {

void BindRuntimeReflectionRegistryReflectionRegistry(py::module_& m) {
  using R = qo::mod::runtime::reflection::registry::ReflectionRegistry;
  m.doc() = "InMemoryReflectionRegistry: reflection results by reflection id, in process memory.";
  py::class_<R> cls(m, "InMemoryReflectionRegistry",
                    "Reflection results keyed by their reflection_id at registration, oldest first. Results are\n"
                    "held by reference. Nothing is kept per tenant: one registry serves whoever holds it.",
                    qo::py::GcMembers<R, &R::reflections>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  // Hands out the dict itself and not a copy: the property cannot be reassigned, but a change made
  // to the returned dict changes the registry.
  cls.def_property_readonly(
      "_reflections", [](R& self) { return self.reflections; }, "The map from reflection id to result.");
  // Registering ids a, b and then a again leaves the order a, b, with a now holding the newer
  // result. An unhashable id raises and stores nothing.
  cls.def(
      "register",
      [](R& self, py::object result) { self.reflections[qo::py::Attr(result, "reflection_id")] = result; },
      py::arg("result"), "Stores `result` under its reflection_id; an id already present keeps its place.");
  cls.def(
      "get",
      [](R& self, py::object reflection_id) -> py::object {
        // Null means either a missing key or a failed lookup, such as an unhashable id, so the
        // error indicator has to be checked before None is returned.
        PyObject* item = PyDict_GetItemWithError(self.reflections.ptr(), reflection_id.ptr());
        if (item == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          return py::none();
        }
        // The dict lends its reference, so the caller needs one of its own to outlive a later
        // remove or replacement.
        return py::reinterpret_borrow<py::object>(item);
      },
      py::arg("reflection_id"), "The result stored under `reflection_id`, or None.");
  cls.def(
      "all",
      [](R& self, py::handle given) {
        // Any int: a limit past 64 bits keeps every result.
        const auto limit = static_cast<Py_ssize_t>(qo::py::ReadCount(given, "limit", qo::py::kNoFloor));
        py::list values = qo::py::Steal<py::list>(PyDict_Values(self.reflections.ptr()));
        Py_ssize_t n = PyList_GET_SIZE(values.ptr());
        // Slice semantics of values[:limit]: a negative limit counts from the end.
        Py_ssize_t stop = limit >= 0 ? std::min(limit, n) : std::max<Py_ssize_t>(n + limit, 0);
        // With 5 results, limit 2 stops at 2, limit -1 at 4, and limit -9 is clamped from -4 to 0,
        // giving an empty list.
        return qo::py::Steal<py::list>(PyList_GetSlice(values.ptr(), 0, stop));
      },
      py::arg("limit") = 100, "A new list of the oldest `limit` results, in order of first registration.");
  cls.def(
      "remove",
      [](R& self, py::object reflection_id) {
        int found = PyDict_Contains(self.reflections.ptr(), reflection_id.ptr());
        if (found < 0) throw py::error_already_set();
        // Testing for the key first lets an unknown id answer False, where PyDict_DelItem would
        // raise KeyError.
        if (found == 0) return false;
        if (PyDict_DelItem(self.reflections.ptr(), reflection_id.ptr()) < 0) throw py::error_already_set();
        return true;
      },
      py::arg("reflection_id"), "Deletes the result stored under `reflection_id`; False when there is none.");
  cls.def(
      "count", [](R& self) { return static_cast<Py_ssize_t>(PyDict_Size(self.reflections.ptr())); },
      "The number of stored results.");
}

}  // namespace qo::modules
