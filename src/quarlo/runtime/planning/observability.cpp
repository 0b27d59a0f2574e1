// quarlo.runtime.planning.observability: PlanningObservability, an in-process log of finished
// planning runs that an application feeds with the results it gets, and its statistics.
#include "bridge/bridge.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::planning::observability {
namespace py = pybind11;
namespace {

// Keeps a Python list of finished planning runs and works out a count and a mean time from it on
// request. record_planning copies four values out of a result into a PlanningRecord and appends
// it; get_stats walks the whole list on each call. There are no running totals to keep in step, so
// entries removed through `plannings` simply drop out of the next figures.
struct PlanningRecord {
  py::object goal_description, status, plans_generated, total_time_ms;
};

// One record per recorded run for the object's whole life: the log is the application's to trim
// through the list `plannings` gives.
struct Observability {
  // Starts as an empty list. Python code holding it through `plannings` can change it at any time,
  // so no count or sum derived from it may be cached.
  py::list records;
};

using qo::py::Attr;

}  // namespace
}  // namespace qo::mod::runtime::planning::observability

namespace qo::modules {

void BindRuntimePlanningObservability(py::module_& m) {
  namespace planning_observability = qo::mod::runtime::planning::observability;
  m.doc() = "PlanningObservability: a log of finished planning runs, with their count and average time.";
  qo::py::Record<planning_observability::PlanningRecord>(m, "PlanningRecord", "One finished planning run.")
      .field("goal_description", &planning_observability::PlanningRecord::goal_description)
      .field("status", &planning_observability::PlanningRecord::status)
      .field("plans_generated", &planning_observability::PlanningRecord::plans_generated)
      .field("total_time_ms", &planning_observability::PlanningRecord::total_time_ms);
  qo::py::SetRecordSignature(m.attr("PlanningRecord"), 4);
  py::class_<planning_observability::Observability> cls(
      m, "PlanningObservability",
      "Logs the PlanningResults an application hands it, one PlanningRecord each, in order. Nothing\n"
      "feeds it by itself; nothing is evicted (trim through `plannings`).",
      qo::py::GcMembers<planning_observability::Observability, &planning_observability::Observability::records>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty log.");
  qo::py::DefPlainProperty(
      cls, "plannings", [](py::handle self) { return py::object(qo::py::Self<planning_observability::Observability>(self).records); },
      "The log itself (a list of PlanningRecord, not a copy).");
  cls.def(
      "record_planning",
      [](py::handle self, py::handle result) {
        // Everything is read from the result before the log is touched, so an exception in one of
        // these reads leaves the log as it was.
        py::object goal = planning_observability::Attr(result, "goal");
        py::object description = planning_observability::Attr(goal, "description");
        // The log stores what the status holds in its `value` attribute, not the status object
        // itself.
        py::object status = planning_observability::Attr(planning_observability::Attr(result, "status"), "value");
        py::object metrics = planning_observability::Attr(result, "metrics");
        py::object generated = planning_observability::Attr(metrics, "plans_generated");
        py::object total = planning_observability::Attr(metrics, "total_time_ms");
        // The braces fill PlanningRecord by position. All four fields are py::object, so a swapped
        // pair would still compile; keep this order equal to the struct's.
        qo::py::Self<planning_observability::Observability>(self).records.append(
            qo::py::NewInstance(planning_observability::PlanningRecord{description, status, generated, total}));
      },
      py::arg("result"), "Appends one PlanningRecord made from `result`.");
  cls.def(
      "get_stats",
      [](py::handle self) {
        py::list records = qo::py::Self<planning_observability::Observability>(self).records;
        py::dict out;
        Py_ssize_t n = PyList_GET_SIZE(records.ptr());
        out["total_plannings"] = py::int_(n);
        // An empty log returns here with the same two keys, which also keeps the division below
        // from dividing by zero.
        if (n == 0) {
          out["avg_time_ms"] = py::float_(0.0);
          return out;
        }
        // Python arithmetic keeps integer sums exact, and true division gives a float even for
        // ints: times of 100 and 250 sum to 350 and average 175.0.
        py::object sum = py::int_(0);
        // Reading attributes and adding Python objects can run Python code that changes the log,
        // hence the loop over a copy of the items.
        for (py::handle record : qo::py::ItemsCopy(records)) sum = sum + planning_observability::Attr(record, "total_time_ms");
        py::object avg = qo::py::Steal(PyNumber_TrueDivide(sum.ptr(), py::int_(n).ptr()));
        out["avg_time_ms"] = avg;
        return out;
      },
      "{\"total_plannings\": count, \"avg_time_ms\": mean total_time_ms or 0.0}, computed afresh.");
}

}  // namespace qo::modules
