// quarlo.tools.observability: an in-memory log of tool run outcomes with count, success, failure and
// mean-latency statistics over all tools or one tool.
#include "bridge/bridge.hpp"
#include "quarlo/tools/class_support.hpp"

namespace qo::mod::tools::observability {
namespace py = pybind11;
using namespace ::qo::tools;
namespace {

struct ToolExecutionRecord {
  py::object call_id, tool_name, success, latency_ms, provider, error_code;
};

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

  py::object cls = MakeClass("quarlo.tools.observability", "ToolObservability", py::tuple(),
                             "An in-memory log of tool runs with summary statistics.");
  AddMethod(cls, "__init__", [](py::handle self) { py::setattr(self, "_executions", py::list()); });
  AddProperty(cls, "executions", [](py::handle self) { return self.attr("_executions"); },
              "The recorded runs, in recording order (the list itself).");
  AddMethod(cls, "record_execution", [record_cls](py::handle self, py::handle result) {
    self.attr("_executions").attr("append")(record_cls(result.attr("call_id"), result.attr("tool_name"),
                                                       result.attr("success"), result.attr("latency_ms"),
                                                       result.attr("provider"), result.attr("error_code")));
  }, py::arg("result"), "Records the call id, tool name, success, latency, provider and error code of a result.");
  AddMethod(cls, "get_stats", [](py::handle self, py::object tool_name) {
    bool all = tool_name.is_none() || !py::bool_(tool_name);
    long total = 0, success = 0;
    double latency = 0.0;
    for (py::handle rec : self.attr("_executions")) {
      if (!all && !Equal(rec.attr("tool_name"), tool_name)) continue;
      ++total;
      if (py::bool_(rec.attr("success"))) ++success;
      latency += rec.attr("latency_ms").cast<double>();
    }
    py::dict out;
    out["total"] = total;
    out["success"] = success;
    out["failure"] = total - success;
    out["avg_latency_ms"] = total > 0 ? latency / static_cast<double>(total) : 0.0;
    return out;
  }, py::arg("tool_name") = py::none(), "total, success, failure and avg_latency_ms over the records in scope.");
  m.attr("ToolObservability") = cls;
}

}  // namespace qo::modules
