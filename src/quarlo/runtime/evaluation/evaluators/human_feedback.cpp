// quarlo.runtime.evaluation.evaluators.human_feedback: HumanFeedbackEvaluator, which turns a human
// feedback score and a rating out of five from the context's metadata into scores.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Converts both metadata values before adding either to the list. If float() refuses the rating,
// the error leaves the function and a feedback score already built is dropped with it.
pybind11::object EvaluateHumanFeedback(pybind11::handle context) {
  namespace py = pybind11;
  py::list scores;
  py::object metadata = qo::py::Attr(context, "metadata");
  // None and empty metadata both end here, before get is looked up.
  if (!qo::py::Truthy(metadata)) return scores;
  py::object get = qo::py::Attr(metadata, "get");
  py::object feedback = get("human_feedback_score");
  py::object feedback_score;
  // The test is for None, not for truth, so a feedback score of 0 is still recorded.
  if (!feedback.is_none()) {
    double value = scores::ToFloat(feedback);
    // The value is used as given for both score and normalized, with no scaling or cap.
    feedback_score = scores::NewScore("human_feedback", value, 1.0, value, 0.95, std::string("Direct human feedback provided"));
  }
  py::object rating_value = get("human_rating");
  py::object rating_score;
  if (!rating_value.is_none()) {
    double rating = scores::ToFloat(rating_value);
    // A rating of 4 gives 0.8, and 7 gives 1.4, capped at 1.0. The score field keeps the raw
    // rating, so only normalized is comparable with other scores.
    double normalized = scores::CapAtOne(rating / 5.0);
    rating_score = scores::NewScore("human_rating", rating, 1.0, normalized, 0.95,
                                 "Human rating: " + scores::FloatText(rating) + "/5");
  }
  // A default-constructed py::object is null and tests false, which marks a value that was not
  // given.
  if (feedback_score) scores.append(feedback_score);
  if (rating_score) scores.append(rating_score);
  return scores;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsHumanFeedback(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "HumanFeedbackEvaluator: turns human judgements in the context's metadata into scores.";
  // Tag 8 gives this class its own EvaluatorTag type, so it must not be reused for another
  // evaluator.
  evaluators::scores::BindEvaluator<8>(
      m, "HumanFeedbackEvaluator",
      "Reads the context's metadata: \"human_feedback_score\" gives human_feedback (its float value), and\n"
      "\"human_rating\" gives human_rating (the rating out of 5, normalized as rating / 5 capped at 1.0). Texts are\n"
      "read with float(); a value float() refuses raises its error.",
      "human_feedback", {"HUMAN_FEEDBACK"}, &evaluators::EvaluateHumanFeedback,
      "Zero, one or two EvaluationScore records, the feedback score first. Never suspends.");
}

}  // namespace qo::modules
