// quarlo.runtime.evaluation.strategies.human_in_loop: HumanInLoopStrategy, the matching evaluators'
// scores followed by a marker that flags the evaluation for human review.
#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"

namespace qo::mod::runtime::evaluation::strategies::human_in_loop {
namespace py = pybind11;

// Adds a fixed marker to whatever the matching evaluators scored. Execute is a coroutine that
// passes one Python list to selection::Select, waits for it to be filled, appends the marker and
// returns the same list. The bind function hands Execute to BindStrategy, which exposes it on the
// Python class. The struct has no fields, so one call leaves nothing in it for the next.
struct HumanInLoop {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object evaluators) {
  (void)self;
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  static PyObject* const kType = qo::py::Name("evaluation_type");
  // release() gives up ownership on purpose: the string then lives as long as the process, and no
  // static destructor touches it after the interpreter has shut down.
  static py::handle name = py::str("human_review_required").release();
  static py::handle reasoning = py::str("Evaluation marked for human review").release();
  py::list scores;
  qo::py::Task<void> select = selection::Select(context, evaluators, scores);
  co_await select;
  py::dict metadata;
  metadata["human_review"] = py::bool_(true);
  // Both attributes are read after the await, so the marker shows the context as the evaluators
  // left it.
  metadata["execution_id"] = qo::py::Attr(context, kExecutionId);
  metadata["evaluation_type"] = qo::py::Attr(context, kType);
  // Reached only when Select finished without throwing. The marker is appended even if no
  // evaluator scored, so the returned list has at least one entry.
  scores.append(selection::NewScore(name, 1.0, 1.0, 1.0, 1.0, reasoning, metadata));
  co_return scores;
}

}  // namespace qo::mod::runtime::evaluation::strategies::human_in_loop

namespace qo::modules {

void BindRuntimeEvaluationStrategiesHumanInLoop(py::module_& m) {
  namespace strategies = qo::mod::runtime::evaluation::strategies;
  m.doc() = "HumanInLoopStrategy: the matching evaluators' scores and a marker asking for human review.";
  strategies::selection::BindStrategy<strategies::human_in_loop::HumanInLoop>(
      m, "HumanInLoopStrategy",
      "Runs the evaluators that declare the context's evaluation_type, then appends a\n"
      "\"human_review_required\" score (1.0 everywhere) whose metadata names the execution and the type. It\n"
      "waits for nobody: human ratings reach the result only through evaluators such as\n"
      "HumanFeedbackEvaluator.",
      "human_in_loop", &strategies::human_in_loop::Execute,
      "The evaluators' scores, then the marker. An evaluator's error ends the call with that error.");
}

}  // namespace qo::modules
