// quarlo.runtime.planning.registry: InMemoryPlanRegistry, the process-local store of execution
// plans by id, found by tags and listed with their direct revisions.
#include "quarlo/runtime/planning/registry.hpp"

#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/planning/plan.hpp"

namespace qo::mod::runtime::planning::registry {
namespace {
using qo::py::Steal;

// The plan's tag list: metadata["tags"], or None when the metadata is empty or has no such entry.
py::object Tags(py::handle plan) {
  namespace planning_contracts = qo::mod::runtime::planning::contracts;
  static PyObject* tags_key = py::str("tags").release().ptr();
  // Only looked at: a plan whose metadata was never read keeps none.
  py::object metadata;
  py::handle read = planning_contracts::PlanView().Borrow(plan, planning_contracts::plan_field::kMetadata, metadata);
  if (!metadata) metadata = py::reinterpret_borrow<py::object>(read);
  if (PyDict_Check(metadata.ptr())) {
    PyObject* tags = PyDict_GetItemWithError(metadata.ptr(), tags_key);
    if (tags == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return tags == nullptr ? py::none() : py::reinterpret_borrow<py::object>(tags);
  }
  if (!qo::py::Truthy(metadata)) return py::none();
  return metadata.attr("get")(py::handle(tags_key));
}

}  // namespace

void PlanRegistry::Register(py::handle plan) {
  py::object id = qo::py::Attr(plan, "id");
  plans.Set(id.ptr(), plan.ptr());
}

py::object PlanRegistry::Get(py::handle plan_id) {
  PyObject* plan = plans.Find(plan_id.ptr());
  return plan == nullptr ? py::none() : py::reinterpret_borrow<py::object>(plan);
}

py::list PlanRegistry::Search(py::handle tags) {
  py::list all = py::reinterpret_borrow<py::list>(Steal(plans.Values()));
  if (tags.is_none()) return all;
  py::list wanted = py::reinterpret_borrow<py::list>(Steal(PySequence_List(tags.ptr())));
  if (PyList_GET_SIZE(wanted.ptr()) == 0) return all;
  py::list out;
  qo::py::GilTurns turns;  // over this call's own list, which no user code can reach
  for (py::handle plan : all) {
    turns.Step();
    py::object have = Tags(plan);
    if (have.is_none()) continue;
    bool keep = true;
    for (py::handle tag : wanted) {
      int found = PySequence_Contains(have.ptr(), tag.ptr());
      if (found < 0) throw py::error_already_set();
      if (found == 0) {
        keep = false;
        break;
      }
    }
    if (keep) out.append(plan);
  }
  return out;
}

py::list PlanRegistry::ListVersions(py::handle plan_id) {
  static PyObject* id_name = py::str("id").release().ptr();
  static PyObject* parent_name = py::str("parent_plan_id").release().ptr();
  py::list out;
  py::list all = py::reinterpret_borrow<py::list>(Steal(plans.Values()));
  qo::py::GilTurns turns;  // over this call's own list, which no user code can reach
  for (py::handle plan : all) {
    turns.Step();
    py::object id = Steal(PyObject_GetAttr(plan.ptr(), id_name));
    int same = PyObject_RichCompareBool(id.ptr(), plan_id.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same == 0) {
      py::object parent = Steal(PyObject_GetAttr(plan.ptr(), parent_name));
      same = PyObject_RichCompareBool(parent.ptr(), plan_id.ptr(), Py_EQ);
      if (same < 0) throw py::error_already_set();
    }
    if (same == 1) out.append(plan);
  }
  return out;
}

}  // namespace qo::mod::runtime::planning::registry

namespace qo::modules {

void BindRuntimePlanningRegistry(py::module_& m) {
  namespace planning_registry = qo::mod::runtime::planning::registry;
  using planning_registry::PlanRegistry;
  m.doc() = "InMemoryPlanRegistry: execution plans by id, found by tags, listed with their revisions.";
  py::class_<PlanRegistry> cls(
      m, "InMemoryPlanRegistry",
      "Execution plans by id, in order of first registration; the very plan objects are held and\n"
      "handed out. Registering an id again replaces its plan in place. Nothing is removed, evicted or\n"
      "persisted, and nothing is kept per tenant: one registry serves whoever holds it.",
      qo::py::GcType<PlanRegistry>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  cls.def(
      "register", [](PlanRegistry& self, py::handle plan) { self.Register(plan); }, py::arg("plan"),
      "Stores the plan under its id (the last registration wins).");
  cls.def(
      "get", [](PlanRegistry& self, py::handle plan_id) { return self.Get(plan_id); }, py::arg("plan_id"),
      "The plan stored under plan_id, or None.");
  cls.def(
      "search", [](PlanRegistry& self, py::handle tags, py::handle) { return self.Search(tags); },
      py::arg("tags") = py::none(), py::arg("category") = py::none(),
      "A new list of the plans whose metadata[\"tags\"] holds every given tag (exact text), in\n"
      "registration order; every plan when tags is None or empty. `category` is not consulted.");
  cls.def(
      "list_versions", [](PlanRegistry& self, py::handle plan_id) { return self.ListVersions(plan_id); },
      py::arg("plan_id"),
      "A new list of the plan with this id and the plans whose parent_plan_id names it, in\n"
      "registration order.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kPlanRegistryInterface), cls);
}

}  // namespace qo::modules
