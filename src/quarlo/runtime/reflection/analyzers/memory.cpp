// quarlo.runtime.reflection.analyzers.memory: MemoryAnalyzer, which judges the run's memory sub-context.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

namespace qo::mod::runtime::reflection::analyzers {
namespace {

// Supplies the memory settings to the same routine that serves the knowledge and tool analyzers; a
// change in that routine reaches all three.
pybind11::object AnalyzeMemoryAnalyzer(pybind11::handle name, pybind11::handle context) {
  // The false flag means an entry counts as failed when its "success" is present and empty, so an
  // entry without "success" is not counted. Three results with True, False and no "success" at all
  // give one failure and a score of 0.75.
  static const rules::SubContextSpec spec{views::ctx::kMemory, "No memory context available", "No memory operations performed", "memory_results", false, " memory operation(s) failed", 0.25};
  return rules::AnalyzeSubContext(spec, name, context);
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersMemory(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "MemoryAnalyzer: judges the memory activity of the run and whether its results succeeded.";
  // The analyzer function is passed by address and must keep its (name, context) parameters, as
  // the other analyzers in this directory do.
  analyzers::rules::BindAnalyzer<3>(
      m, "MemoryAnalyzer",
      "Judges the memory_context: no context gives the finding \"No memory context available\" (no issue, score\n1.0); no memory_operations gives \"No memory operations performed\" (no issue); every memory_results entry\nwhose \"success\" is present and empty counts as failed: \"<n> memory operation(s) failed\", issues_found n,\nscore 1.0 - 0.25 * n (not clamped).",
      "memory", {"MEMORY", "MULTI_STEP"}, &analyzers::AnalyzeMemoryAnalyzer,
      "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
