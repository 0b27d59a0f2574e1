// quarlo.runtime.evaluation.evaluators.goal: GoalEvaluator, which scores whether the run reached its goal.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Reads goal_context once and returns early at each point where there is nothing more to grade, so
// the list holds zero, one or two scores with goal_achievement first.
pybind11::object EvaluateGoal(pybind11::handle context) {
  namespace py = pybind11;
  py::list scores;
  py::object goal = qo::py::Attr(context, "goal_context");
  if (goal.is_none()) return scores;
  py::object status = qo::py::Attr(goal, "goal_status");
  // The comparison is exact and case-sensitive: "Completed" scores 0.3, the same as any other
  // unfinished status.
  double goal_score = qo::py::Equal(status, py::str("completed")) ? 1.0 : 0.3;
  // str() is applied to the status, so one that is not text still gives a readable reasoning.
  scores.append(scores::NewScore("goal_achievement", goal_score, 1.0, goal_score, 0.9,
                              py::str("Goal status: ") + py::str(status)));
  py::object metrics = qo::py::Attr(goal, "goal_metrics");
  // Covers both None and an empty mapping, so MetricsQuality is not reached with n equal to 0.
  if (!qo::py::Truthy(metrics)) return scores;
  Py_ssize_t n = scores::Length(metrics);
  // Goal metrics of 0.4 and 0.8 sum to 1.2 over 2 entries, giving 0.6.
  double value = scores::MetricsQuality(metrics, n);
  scores.append(scores::NewScore("goal_metrics_quality", value, 0.8, value, 0.7,
                              "Goal metrics present: " + std::to_string(n) + " indicators"));
  return scores;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsGoal(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "GoalEvaluator: scores whether the run reached its goal, and the goal's indicators.";
  // The number selects EvaluatorTag<6>, which must stay distinct from the tags of the other
  // evaluators.
  evaluators::scores::BindEvaluator<6>(
      m, "GoalEvaluator",
      "Scores the context's goal_context: goal_achievement (1.0 when goal_status is exactly \"completed\", else\n"
      "0.3) and goal_metrics_quality (the mean of the numeric goal_metrics over all entries, capped at 1.0; only\n"
      "for non-empty goal_metrics). No goal_context: no scores.",
      "goal", {"GOAL"}, &evaluators::EvaluateGoal, "Zero, one or two EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
