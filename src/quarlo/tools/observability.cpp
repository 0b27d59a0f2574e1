// quarlo.tools.observability: an in-memory log of tool run outcomes with count, success, failure and
// mean-latency statistics over all tools or one tool.
#include "bridge/bridge.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::tools::observability {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

struct ToolExecutionRecord {
  py::object call_id, tool_name, success, latency_ms, provider, error_code;
};

// The recorded runs (the list `executions` gives out, so callers may read and clear it).
struct ObservabilityState {
  py::list executions;
};

// The list, made afresh when the collector has cleared it.
py::list& Executions(ObservabilityState& s) {
  if (!s.executions) s.executions = py::list();
  return s.executions;
}

}  // namespace
}  // namespace qo::mod::tools::observability

namespace qo::modules {

void BindToolsObservability(py::module_& m) {
  using namespace ::qo::mod::tools::observability;
  m.doc() = "Statistics over tool execution results.";
  qo::py::Record<ToolExecutionRecord>(m, "ToolExecutionRecord", "One recorded tool run.")
      .field("call_id", &ToolExecutionRecord::call_id)
      .field("tool_name", &ToolExecutionRecord::tool_name)
      .field("success", &ToolExecutionRecord::success)
      .field("latency_ms", &ToolExecutionRecord::latency_ms)
      .field("provider", &ToolExecutionRecord::provider)
      .field("error_code", &ToolExecutionRecord::error_code, qo::py::kNone);
  py::object record_cls = m.attr("ToolExecutionRecord");

  py::class_<ObservabilityState> cls(m, "ToolObservability", "An in-memory log of tool runs with summary statistics.",
                                     qo::py::GcMembers<ObservabilityState, &ObservabilityState::executions>());
  cls.def(py::init([] { return ObservabilityState{py::list()}; }));
  cls.def_property_readonly("executions", [](ObservabilityState& s) { return Executions(s); },
                            "The recorded runs, in recording order (the list itself).");
  cls.def("record_execution", [record_cls](ObservabilityState& s, py::handle result) {
    py::object record = record_cls(result.attr("call_id"), result.attr("tool_name"), result.attr("success"),
                                   result.attr("latency_ms"), result.attr("provider"), result.attr("error_code"));
    Executions(s).append(record);
  }, py::arg("result"), "Records the call id, tool name, success, latency, provider and error code of a result.");
  cls.def("get_stats", [](ObservabilityState& s, py::object tool_name) {
    bool all = tool_name.is_none() || !qo::py::Truthy(tool_name);
    long total = 0, success = 0;
    double latency = 0.0;
    py::list executions = Executions(s);  // a reference of its own: a comparison may run Python code
    for (py::handle rec : qo::py::ItemsCopy(executions)) {
      if (!all && !qo::py::Equal(rec.attr("tool_name"), tool_name)) continue;
      ++total;
      if (qo::py::Truthy(rec.attr("success"))) ++success;
      // A caller's result, or a record appended to the list, may carry any latency.
      latency += qo::py::ReadNumber(rec.attr("latency_ms"), "ToolExecutionRecord latency_ms");
    }
    py::dict out;
    out["total"] = total;
    out["success"] = success;
    out["failure"] = total - success;
    out["avg_latency_ms"] = total > 0 ? latency / static_cast<double>(total) : 0.0;
    return out;
  }, py::arg("tool_name") = py::none(), "total, success, failure and avg_latency_ms over the records in scope.");
}

}  // namespace qo::modules
