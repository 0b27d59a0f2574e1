// quarlo.runtime.evaluation.strategies.rule_based: RuleBasedStrategy, the default evaluation
// strategy: every evaluator that declares the context's type, then one composite score, the plain
// mean of the others.
#include <string>

#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"

namespace qo::mod::runtime::evaluation::strategies::rule_based {
namespace py = pybind11;

// Produces the evaluators' scores plus one average over them. Execute awaits selection::Select to
// fill the list, takes the mean while the list holds nothing but those scores, and appends the
// composite last. The order matters, since a composite appended earlier would count towards its
// own mean. The struct is empty and Execute ignores self, so calls share no state through the
// instance.
struct RuleBased {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object evaluators) {
  (void)self;
  py::list scores;
  qo::py::Task<void> select = selection::Select(context, evaluators, scores);
  co_await select;
  Py_ssize_t n = PyList_GET_SIZE(scores.ptr());
  // Returning here keeps MeanScore from being asked for the mean of an empty list, and the caller
  // gets an empty list instead of a composite of nothing.
  if (n == 0) co_return scores;
  // Scores of 0.5 and 1.0 give 0.75, which then stands as both the score and the normalized score
  // of the composite, in line with its weight of 1.0.
  double avg = selection::MeanScore(scores);
  static py::handle name = py::str("rule_based_composite").release();
  py::str reasoning("Rule-based composite from " + std::to_string(n - 1) + " evaluators");
  scores.append(selection::NewScore(name, avg, 1.0, avg, 0.8, reasoning, py::dict()));
  co_return scores;
}

}  // namespace qo::mod::runtime::evaluation::strategies::rule_based

namespace qo::modules {

void BindRuntimeEvaluationStrategiesRuleBased(py::module_& m) {
  namespace strategies = qo::mod::runtime::evaluation::strategies;
  m.doc() = "RuleBasedStrategy: the default evaluation strategy, the matching evaluators' scores and their mean.";
  strategies::selection::BindStrategy<strategies::rule_based::RuleBased>(
      m, "RuleBasedStrategy",
      "The default evaluation strategy. Runs every evaluator whose supported_types holds the context's\n"
      "evaluation_type, one after another in list order, keeps their scores unchanged and, when there is at\n"
      "least one, appends a \"rule_based_composite\" score: the Neumaier-summed mean of their `score` fields\n"
      "(weights play no part), confidence 0.8. Stateless; one instance serves any number of evaluations.",
      "rule_based", &strategies::rule_based::Execute,
      "The evaluators' scores in evaluator order, then the composite (none when no evaluator scored). An\n"
      "evaluator's error ends the call with that error.");
}

}  // namespace qo::modules
