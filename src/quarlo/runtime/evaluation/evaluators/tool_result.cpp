// quarlo.runtime.evaluation.evaluators.tool_result: ToolResultEvaluator, which scores the recorded
// tool calls.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Points the shared EvaluateSuccess at the recorded tool calls, with the same layout as the memory
// evaluator's table. The order of the entries carries their meaning: the context attribute and its
// three fields come first, then the success score's name, number and text, then the metrics
// score's name and prefix.
const scores::SuccessSpec kTool = {"tool_context",      "tool_calls", "tool_results", "tool_metrics",
                                "tool_success_rate", 0.9,          " tool calls succeeded",
                                "tool_metrics",      "Tool metrics: "};

// A result without a "success" key counts as a success, so 2 results, one without the key and one
// false, score 0.5.
pybind11::object EvaluateTool(pybind11::handle context) { return scores::EvaluateSuccess(kTool, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsToolResult(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "ToolResultEvaluator: scores the success of the recorded tool calls and their indicators.";
  evaluators::scores::BindEvaluator<5>(
      m, "ToolResultEvaluator",
      "Scores the context's tool_context: tool_success_rate (the share of tool_results whose \"success\" is\n"
      "true, a missing key counting as success; 0.0 without results) and tool_metrics (the mean of the numeric\n"
      "indicators over all entries, capped at 1.0; only for non-empty tool_metrics). No tool_context: no scores.",
      "tool_result", {"TOOL_RESULT"}, &evaluators::EvaluateTool, "Zero, one or two EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
