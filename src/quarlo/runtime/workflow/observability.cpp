// quarlo.runtime.workflow.observability: an in-memory log of finished workflow runs that
// applications feed with the results they want counted.
//
// Concurrency: event loop thread, GIL held; nothing suspends.
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::observability {
namespace py = pybind11;

// Every field is the Python object read from the result, kept without converting it to a C++ type.
// Only the status goes through StatusText first.
struct WorkflowExecutionRecord {
  py::object workflow_name, status, nodes_executed, nodes_succeeded, nodes_failed, total_duration_ms, cost;
};

struct Log {
  py::list records;

  // All seven attributes are read before the list is touched, so a result that lacks one raises
  // here and leaves the log unchanged. Nothing checks for repeats: the same result handed in twice
  // gives two records.
  void Record(py::handle result) {
    using qo::py::Attr;
    // The values fill the fields by position, in the order the struct declares them. Since every
    // field is a py::object, swapping two lines would still compile and would store values under
    // the wrong names.
    WorkflowExecutionRecord rec{Attr(result, "workflow_name"),
                                contracts::StatusText(Attr(result, "status")),
                                Attr(result, "nodes_executed"),
                                Attr(result, "nodes_succeeded"),
                                Attr(result, "nodes_failed"),
                                Attr(result, "total_duration_ms"),
                                Attr(result, "cost")};
    records.append(py::cast(std::move(rec)));
  }
};

}  // namespace qo::mod::runtime::workflow::observability

namespace qo::modules {

void BindRuntimeWorkflowObservability(py::module_& m) {
  namespace observability = qo::mod::runtime::workflow::observability;
  using R = observability::WorkflowExecutionRecord;
  m.doc() = "An in-memory log of finished workflow runs that applications feed.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  qo::py::Record<R>(m, "WorkflowExecutionRecord", "The summary of one finished workflow run.")
      .field("workflow_name", &R::workflow_name)
      .field("status", &R::status)
      .field("nodes_executed", &R::nodes_executed)
      .field("nodes_succeeded", &R::nodes_succeeded)
      .field("nodes_failed", &R::nodes_failed)
      .field("total_duration_ms", &R::total_duration_ms)
      .field("cost", &R::cost);
  qo::py::SetRecordSignature(m.attr("WorkflowExecutionRecord"), 7);

  // The list is named to the garbage collector because Python code can reach it through executions
  // and put anything in it, even the log itself. Such a cycle could not be found and freed if the
  // member were hidden.
  py::class_<observability::Log> cls(m, "WorkflowObservability",
                         "An in-memory log of workflow results: one record per result handed to it, never trimmed.",
                         qo::py::GcMembers<observability::Log, &observability::Log::records>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty log.");
  // Because callers get the live list, an entry they remove from it is also gone from the total
  // that get_stats reports.
  qo::py::DefPlainProperty(
      cls, "executions", [](observability::Log& self) { return py::object(self.records); },
      "The log's own list of records, oldest first (not a copy).");
  qo::py::DefPlainProperty(
      cls, "_records", [](observability::Log& self) { return py::object(self.records); }, "The log's list of records.");
  qo::py::DefEagerFunction(cls, "record_execution",
                           qo::py::MakeFast("record_execution",
                                            [](py::handle self, py::handle result) {
                                              qo::py::Self<observability::Log>(self).Record(result);
                                            }),
                           "self, result", "Appends one record built from the WorkflowResult.");
  qo::py::DefEagerFunction(cls, "get_stats", qo::py::MakeFast("get_stats", [](py::handle self) {
                             py::dict d;
                             // The total is the list's length at the time of the call, not a
                             // separate counter: three recorded results give 3, and deleting one
                             // through executions makes it 2.
                             d["total_executions"] = py::int_(py::len(qo::py::Self<observability::Log>(self).records));
                             return d;
                           }),
                           "self", "A new dict {\"total_executions\": the number of records}.");
  m.attr("__all__") = py::list(py::make_tuple("WorkflowObservability", "WorkflowExecutionRecord"));
}

}  // namespace qo::modules
