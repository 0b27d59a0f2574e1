// quarlo.runtime.evaluation.evaluators.workflow: WorkflowEvaluator, which scores a run's success,
// output completeness and latency.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace py = pybind11;

namespace {

// Builds two or three records from the execution result. ReadExecution supplies the success flag
// and the result object, from which output and latency are then read. The success and completeness
// records are appended on every normal return, while the latency record depends on LatencyScore.
// The order of the list is fixed: success, completeness, latency.
py::object EvaluateWorkflow(py::handle context) {
  scores::ExecutionFacts facts = scores::ReadExecution(context);
  py::list scores;
  scores.append(scores::NewScore("workflow_success", facts.success ? 1.0 : 0.0, 1.0, facts.success ? 1.0 : 0.0, 0.9,
                              std::string("Execution success: ") + (facts.success ? "True" : "False")));
  py::object output = qo::py::Attr(facts.result, "output");
  // Checked before the output is printed: an empty dict prints as "{}", whose 2 characters would
  // score 0.004 instead of 0.0.
  bool present = scores::Length(output) > 0;
  double completeness = 0.0;
  if (present) {
    // The length in code points of the output's printed form (str() of the mapping).
    py::str text = py::str(output);
    // Braces, quotes and keys count too: {'a': 1} prints as 8 characters and scores 8 / 500 =
    // 0.016. From 500 characters on the score stays at 1.0.
    completeness = scores::CapAtOne(static_cast<double>(PyUnicode_GET_LENGTH(text.ptr())) / 500.0);
  }
  scores.append(scores::NewScore("workflow_output_completeness", completeness, 0.6, completeness, 0.5,
                              std::string("Output present: ") + (present ? "True" : "False")));
  double latency = 0.0;
  std::string reasoning;
  // Both output values are used only when the call returns true; otherwise no latency record is
  // added, rather than one of 0.0. A duration of 15000 ms scores 0.5, and 30000 ms or more scores
  // 0.
  if (scores::LatencyScore(facts.result, &latency, &reasoning)) {
    scores.append(scores::NewScore("workflow_latency", latency, 0.4, latency, 0.7, reasoning));
  }
  return scores;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsWorkflow(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "WorkflowEvaluator: scores a run's success, output completeness and latency.";
  evaluators::scores::BindEvaluator<1>(
      m, "WorkflowEvaluator",
      "Scores the execution result: workflow_success (1.0 or 0.0), workflow_output_completeness (the length of\n"
      "the output's printed form over 500, capped at 1.0; 0.0 for no output) and workflow_latency\n"
      "(1 - duration_ms / 30000, floored at 0; only for a positive duration).",
      "workflow", {"WORKFLOW"}, &evaluators::EvaluateWorkflow,
      "Two or three EvaluationScore records for the context's execution_result. Never suspends.");
}

}  // namespace qo::modules
