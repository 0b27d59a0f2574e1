// quarlo.runtime.evaluation.evaluators.response: ResponseEvaluator, which scores the recorded answer.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Uses the same shared scoring as the plan evaluator, with the recorded answer's attributes and
// labels. Completeness is full at 1000 characters here, so an answer of 500 scores 0.5 where a
// plan of that length scores 1.0. Entries go by position, and "response_quality" and
// "response_metrics" each serve both as an attribute to read and as a score name.
const scores::ContentSpec kResponse = {"response_context",  "response_content", "response_quality",
                                    "response_metrics",  1000.0,             0.5,
                                    "response_completeness", "Response length: ", "response_quality",
                                    "Reported response quality: ", "response_metrics", "Response metrics: "};

// Any recorded response_context gives at least two records, since completeness and quality do not
// depend on the metrics.
pybind11::object EvaluateResponse(pybind11::handle context) { return scores::EvaluateContent(kResponse, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsResponse(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "ResponseEvaluator: scores the completeness, reported quality and indicators of the recorded answer.";
  evaluators::scores::BindEvaluator<3>(
      m, "ResponseEvaluator",
      "Scores the context's response_context: response_completeness (characters of response_content over 1000,\n"
      "capped at 1.0), response_quality (response_quality when positive, else 0.5) and response_metrics (the mean\n"
      "of the numeric indicators over all entries, capped at 1.0; only for non-empty response_metrics).\n"
      "No response_context: no scores.",
      "response", {"RESPONSE"}, &evaluators::EvaluateResponse, "Zero, two or three EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
