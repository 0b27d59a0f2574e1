// quarlo.runtime.evaluation.evaluators.knowledge_quality: KnowledgeQualityEvaluator, which scores
// the run's knowledge retrieval.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Reads the knowledge_context attribute and turns it into at most two score records, the success
// score first and the indicator score second. BindEvaluator receives this function's address along
// with the evaluator's name and type, so the binding below holds no scoring logic. The list is
// created before the first check, so each early return hands back what has been scored so far.
pybind11::object EvaluateKnowledge(pybind11::handle context) {
  namespace py = pybind11;
  py::list scores;
  py::object knowledge = qo::py::Attr(context, "knowledge_context");
  if (knowledge.is_none()) return scores;
  Py_ssize_t queries = scores::Length(qo::py::Attr(knowledge, "knowledge_queries"));
  Py_ssize_t results = scores::Length(qo::py::Attr(knowledge, "knowledge_results"));
  // Success is all or nothing: 1 result and 50 results both give 1.0, and 0 results give 0.0. The
  // query count appears in the reasoning text but never changes the value.
  double has_results = results > 0 ? 1.0 : 0.0;
  scores.append(scores::NewScore("knowledge_retrieval_success", has_results, 1.0, has_results, 0.8,
                              std::to_string(results) + " results for " + std::to_string(queries) + " queries"));
  py::object metrics = qo::py::Attr(knowledge, "knowledge_metrics");
  // Covers None as well as an empty mapping, so either one ends with the success score alone.
  if (!qo::py::Truthy(metrics)) return scores;
  Py_ssize_t n = scores::Length(metrics);
  double value = scores::MetricsQuality(metrics, n);
  scores.append(scores::NewScore("knowledge_metrics", value, 0.7, value, 0.7,
                              "Knowledge metrics: " + std::to_string(n) + " indicators"));
  return scores;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsKnowledgeQuality(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "KnowledgeQualityEvaluator: scores whether retrieval returned results, and its indicators.";
  evaluators::scores::BindEvaluator<7>(
      m, "KnowledgeQualityEvaluator",
      "Scores the context's knowledge_context: knowledge_retrieval_success (1.0 when knowledge_results is\n"
      "non-empty, else 0.0) and knowledge_metrics (the mean of the numeric knowledge_metrics over all entries,\n"
      "capped at 1.0; only for non-empty knowledge_metrics). No knowledge_context: no scores.",
      "knowledge_quality", {"KNOWLEDGE_QUALITY"}, &evaluators::EvaluateKnowledge,
      "Zero, one or two EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
