// quarlo.runtime.evaluation.strategies.composite: CompositeStrategy, child strategies run one after
// another with one aggregate score, the mean of theirs.
#include <string>
#include "bridge/await_method.hpp"

#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"

namespace qo::mod::runtime::evaluation::strategies::composite {
namespace py = pybind11;

// Runs other strategies in turn and closes their combined scores with one average. The struct
// holds the only state, a reference to the list of children; Execute fetches it at the start,
// awaits each child and then uses MeanScore and NewScore for the last record. Since a composite
// offers the same `execute` as its children, it can itself be a child of another one.
struct Composite {
  py::object strategies;  // the caller's non-empty list itself, or a list of our own
};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object evaluators) {
  static PyObject* const kExecute = qo::py::Name("execute");
  static py::handle name = py::str("composite_aggregate").release();
  // Takes its own reference to the list, which keeps it alive across the suspensions below.
  py::object strategies = qo::py::Self<Composite>(self).strategies;
  py::list scores;
  // The children run strictly one by one. A list's iterator is live: a child appended while
  // another is awaited still gets its turn.
  for (py::handle child : py::iter(strategies)) {
    py::object produced = co_await qo::py::AwaitMethod(child, kExecute, context, evaluators);
    for (py::handle record : py::iter(produced)) scores.append(record);
  }
  Py_ssize_t n = PyList_GET_SIZE(scores.ptr());
  // MeanScore divides by the number of records, so an empty result has to leave before it.
  if (n == 0) co_return scores;
  double mean = selection::MeanScore(scores);
  // Read after the children have run, so the count is the length at that moment.
  Py_ssize_t count = PyObject_Length(strategies.ptr());
  if (count < 0) throw py::error_already_set();
  py::dict metadata;
  metadata["strategy_count"] = py::int_(count);
  metadata["total_scores"] = py::int_(n - 1);
  py::str reasoning("Composite aggregate from " + std::to_string(count) + " strategies");
  // Child scores 0.25 and 0.75 give a score and a normalized score of 0.5, with weight 1.0.
  scores.append(selection::NewScore(name, mean, 1.0, mean, 0.7, reasoning, metadata));
  co_return scores;
}

}  // namespace qo::mod::runtime::evaluation::strategies::composite

namespace qo::modules {

void BindRuntimeEvaluationStrategiesComposite(py::module_& m) {
  namespace strategies = qo::mod::runtime::evaluation::strategies;
  using C = strategies::composite::Composite;
  m.doc() = "CompositeStrategy (of the evaluation runtime): child strategies in order, and their mean.";
  py::class_<C> cls(m, "CompositeStrategy",
                    "Runs its child strategies one after another with the same context and evaluators, keeps\n"
                    "their scores in order and, when there is at least one, appends a \"composite_aggregate\"\n"
                    "score: the mean of their `score` fields, confidence 0.7. A non-empty list given to the\n"
                    "constructor is held itself (later changes to it are seen); an empty or absent one is\n"
                    "replaced by a list of the strategy's own.",
                    qo::py::GcMembers<C, &C::strategies>());
  // Truthiness decides, so an empty list passed in isn't kept and later additions to it have no
  // effect here.
  cls.def(py::init([](py::object strategies) {
            return C{qo::py::Truthy(strategies) ? strategies : py::object(py::list())};
          }),
          py::arg("strategies") = py::none());
  qo::py::PythonInit(cls, "strategies=None", "A composite of `strategies` (a list of strategies, or None).");
  qo::py::DefPlainProperty(
      cls, "name", [](py::handle) { return py::object(py::str("composite")); }, "The strategy's fixed name.");
  qo::py::DefPlainProperty(
      cls, "supported_types", [](py::handle) { return py::object(strategies::selection::AllTypes()); },
      "Every EvaluationType member in declaration order; a new list on every read.");
  // Hands out the held list itself, so changing it changes which children run.
  cls.def_property_readonly(
      "_strategies", [](C& self) { return self.strategies; }, "The child strategies, in order.");
  qo::py::DefAsync(cls, "execute", &strategies::composite::Execute, "self, context, evaluators",
                   "The children's scores in order, then the aggregate (none when no child scored). A child's\n"
                   "error ends the call with that error.");
}

}  // namespace qo::modules
