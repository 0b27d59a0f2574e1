// quarlo.runtime.evaluation.evaluators.automatic: AutomaticEvaluator, which scores a run's success,
// latency and numeric metadata.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace py = pybind11;

namespace {

// Builds the success score unconditionally, then adds latency and metadata scores when the result
// has data for them. The order of the list is fixed: success, latency, metadata.
py::object EvaluateAutomatic(py::handle context) {
  scores::ExecutionFacts facts = scores::ReadExecution(context);
  py::list scores;
  scores.append(scores::NewScore("execution_success", facts.success ? 1.0 : 0.0, 1.0, facts.success ? 1.0 : 0.0, 0.9,
                              std::string("Execution success: ") + (facts.success ? "True" : "False")));
  double latency = 0.0;
  std::string reasoning;
  // A false return means there is no latency to grade, so the score is left out instead of being
  // counted as 0.
  if (scores::LatencyScore(facts.result, &latency, &reasoning)) {
    scores.append(scores::NewScore("execution_latency", latency, 0.5, latency, 0.7, reasoning));
  }
  py::object metadata = qo::py::Attr(facts.result, "metadata");
  Py_ssize_t n = scores::Length(metadata);
  // The check keeps MetricsQuality from dividing by zero. Metadata without a length, such as None,
  // raises TypeError from Length instead of being skipped.
  if (n > 0) {
    // With {"a": 3, "b": "x"} the sum is 3 over 2 entries, 1.5, which is capped at 1.0.
    double meta = scores::MetricsQuality(metadata, n);
    scores.append(scores::NewScore("execution_metadata", meta, 0.3, meta, 0.5,
                                "Execution metadata: " + std::to_string(n) + " indicators"));
  }
  return scores;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsAutomatic(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "AutomaticEvaluator: scores a run's success, latency and numeric metadata.";
  // The template number picks EvaluatorTag<0>; another evaluator bound with the same number would
  // share its tag type.
  evaluators::scores::BindEvaluator<0>(
      m, "AutomaticEvaluator",
      "Scores the execution result: execution_success (1.0 or 0.0), execution_latency (1 - duration_ms / 30000,\n"
      "floored at 0; only for a positive duration) and execution_metadata (the mean of the metadata's numeric\n"
      "values over all entries, capped at 1.0; only for non-empty metadata).",
      "automatic", {"AUTOMATIC"}, &evaluators::EvaluateAutomatic,
      "One to three EvaluationScore records for the context's execution_result. Never suspends.");
}

}  // namespace qo::modules
