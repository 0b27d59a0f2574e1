// quarlo.runtime.reflection.analyzers.knowledge: KnowledgeAnalyzer, which judges the run's knowledge sub-context.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

namespace qo::mod::runtime::reflection::analyzers {
namespace {

// Leaves all judging to the shared AnalyzeSubContext, so this function holds no logic of its own
// beyond the choice of spec.
pybind11::object AnalyzeKnowledgeAnalyzer(pybind11::handle name, pybind11::handle context) {
  // Built once, on the first call, and then reused. The true flag selects the test for empty or
  // missing "content"; the memory and tool analyzers pass false and test "success" instead. The
  // last text starts with a blank because the count goes in front of it. With 0.25 per entry, four
  // empty results give 0.0 and five give -0.25.
  static const rules::SubContextSpec spec{views::ctx::kKnowledge, "No knowledge context available", "No knowledge queries made", "knowledge_results", true, " empty knowledge results", 0.25};
  return rules::AnalyzeSubContext(spec, name, context);
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersKnowledge(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "KnowledgeAnalyzer: judges the knowledge activity of the run and whether its results succeeded.";
  // The class text quotes the findings and the weight of the spec, so a change there has to be
  // repeated here.
  analyzers::rules::BindAnalyzer<2>(
      m, "KnowledgeAnalyzer",
      "Judges the knowledge_context: no context gives the finding \"No knowledge context available\" (no issue,\nscore 1.0); no knowledge_queries gives \"No knowledge queries made\" (no issue); every knowledge_results\nentry whose \"content\" is empty or missing counts: \"<n> empty knowledge results\", issues_found n, score\n1.0 - 0.25 * n (not clamped).",
      "knowledge", {"KNOWLEDGE", "MULTI_STEP"}, &analyzers::AnalyzeKnowledgeAnalyzer,
      "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
