// quarlo.runtime.evaluation.evaluators.plan: PlanEvaluator, which scores the recorded plan.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Describes the plan to the shared EvaluateContent: the attributes to read, the score names and
// the reasoning prefixes, all matched by position. The 500.0 is the length at which completeness
// is full, so 250 characters score 0.5 and 800 are capped at 1.0. If it changes, the class
// docstring below must follow.
const scores::ContentSpec kPlan = {"plan_context",      "plan_content",  "plan_quality",           "plan_metrics",
                                500.0,               0.6,             "plan_completeness",      "Plan content length: ",
                                "plan_quality",      "Reported plan quality: ", "plan_metrics", "Plan metrics: "};

// A reported quality of 0 scores 0.5, the same as a quality that was not given.
pybind11::object EvaluatePlan(pybind11::handle context) { return scores::EvaluateContent(kPlan, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsPlan(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "PlanEvaluator: scores the completeness, reported quality and indicators of the recorded plan.";
  evaluators::scores::BindEvaluator<2>(
      m, "PlanEvaluator",
      "Scores the context's plan_context: plan_completeness (characters of plan_content over 500, capped at 1.0),\n"
      "plan_quality (plan_quality when positive, else 0.5) and plan_metrics (the mean of the numeric indicators\n"
      "over all entries, capped at 1.0; only for non-empty plan_metrics). No plan_context: no scores.",
      "plan", {"PLAN"}, &evaluators::EvaluatePlan, "Zero, two or three EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
