// quarlo.runtime.reflection.analyzers.tool: ToolAnalyzer, which judges the run's tool sub-context.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

namespace qo::mod::runtime::reflection::analyzers {
namespace {

// Differs from the memory analyzer just in its field, texts and weight; the success test is the
// same.
pybind11::object AnalyzeToolAnalyzer(pybind11::handle name, pybind11::handle context) {
  // The weight is lower than the 0.25 of the knowledge and memory analyzers: two failed calls give
  // 0.6, five give 0.0 and a sixth takes the score below zero. The order of the values is fixed by
  // SubContextSpec: field, text for no context, text for no activity, results key, test flag,
  // failure text, weight.
  static const rules::SubContextSpec spec{views::ctx::kTool, "No tool context available", "No tool calls made", "tool_results", false, " tool call(s) failed", 0.2};
  return rules::AnalyzeSubContext(spec, name, context);
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersTool(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "ToolAnalyzer: judges the tool activity of the run and whether its results succeeded.";
  // The failure text and the 0.2 appear again in this description and have to follow the spec.
  analyzers::rules::BindAnalyzer<5>(
      m, "ToolAnalyzer",
      "Judges the tool_context: no context gives the finding \"No tool context available\" (no issue, score\n1.0); no tool_calls gives \"No tool calls made\" (no issue); every tool_results entry whose \"success\" is\npresent and empty counts as failed: \"<n> tool call(s) failed\", issues_found n, score 1.0 - 0.2 * n (not clamped).",
      "tool", {"TOOL", "MULTI_STEP"}, &analyzers::AnalyzeToolAnalyzer,
      "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
