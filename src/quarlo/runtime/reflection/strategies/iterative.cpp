// quarlo.runtime.reflection.strategies.iterative: IterativeStrategy, the single pass repeated until
// one iteration's mean score reaches the quality threshold.
#include "lib/evaluation/sum.hpp"

#include <climits>
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

namespace qo::mod::runtime::reflection::strategies::iterative {
namespace py = pybind11;

// Repeats the analysis pass until the mean score of one iteration reaches a threshold or the
// iteration limit is used up. The struct keeps both settings as the Python objects it was given,
// so the properties and the result metadata show the caller's own values. Execute turns the limit
// into a loop bound, opens a new AnalysisPass per iteration and adds up the scores as results
// arrive. Results of all iterations run go into one list, while sum and count start afresh each
// time.
struct Iterative {
  py::object max_iterations, quality_threshold;
};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  static PyObject* const kScore = qo::py::Name("score");
  Iterative& state = qo::py::Self<Iterative>(self);
  // Both settings are copied into the coroutine frame before the first await, so the loop and the
  // metadata work from the same objects throughout.
  py::object max_iterations = state.max_iterations;
  py::object threshold = state.quality_threshold;
  Py_ssize_t iterations = analysis::Count(max_iterations, "IterativeStrategy max_iterations");
  py::list results;
  for (Py_ssize_t i = 0; i < iterations; ++i) {
    // Declared inside the loop so that the mean covers this iteration alone; scores of earlier
    // iterations must not hold back or speed up the stop.
    qo::evaluation::CompensatedSum sum;
    Py_ssize_t count = 0;
    analysis::AnalysisPass pass(context, analyzers);
    while (py::object analyzer = pass.Next()) {
      qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
      py::object result = co_await run;
      // The index starts at 0, so three iterations are labelled 0, 1 and 2. An analyzer that
      // returns the same object each time leaves one object in the list several times, showing the
      // last index.
      analysis::Mark(result, "iteration", py::int_(i));
      results.append(result);
      py::object score = qo::py::Attr(result, kScore);
      sum.Add(*qo::py::ReadNumber(score, "analysis score", qo::py::kAsReal));
      ++count;
    }
    // An iteration without applicable analyzers has a mean of 0.0, which also avoids a division by
    // zero. Under the default threshold of 0.8 such empty iterations go on until the limit.
    py::float_ average(count == 0 ? 0.0 : sum.Result() / static_cast<double>(count));
    // Python does the comparison because the threshold is kept as the object given. Equality is
    // enough to stop: at a threshold of 0.8, scores 0.7 and 0.8 average 0.75 and lead to another
    // iteration, while 0.8 and 0.9 average 0.85 and end the loop.
    int reached = PyObject_RichCompareBool(average.ptr(), threshold.ptr(), Py_GE);
    if (reached < 0) throw py::error_already_set();
    if (reached == 1) break;
  }
  py::dict metadata;
  metadata["max_iterations"] = max_iterations;
  metadata["quality_threshold"] = threshold;
  co_return analysis::StrategyResult(results, "iterative", metadata);
}

}  // namespace qo::mod::runtime::reflection::strategies::iterative

namespace qo::modules {

void BindRuntimeReflectionStrategiesIterative(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  using T = strategies::iterative::Iterative;
  m.doc() = "IterativeStrategy: the single pass repeated until an iteration's mean score reaches a threshold.";
  py::class_<T> cls(m, "IterativeStrategy",
                    "Runs the applicable analyzers again and again, at most `max_iterations` times, and stops after\n"
                    "the first iteration whose mean score is at least `quality_threshold`. Every result carries\n"
                    "metadata \"iteration\" (its index).",
                    qo::py::GcMembers<T, &T::max_iterations, &T::quality_threshold>());
  cls.def(py::init([](py::object max_iterations, py::object quality_threshold) {
            // The checks have to come before the moves, since a moved-from py::object is null.
            // They convert nothing that is stored: the objects go into T as they came.
            qo::py::CheckCount(max_iterations, "max_iterations", LLONG_MIN);  // 0 or fewer: none
            qo::py::ReadScore(quality_threshold, "quality_threshold", false);
            return T{std::move(max_iterations), std::move(quality_threshold)};
          }),
          py::arg("max_iterations") = 3, py::arg("quality_threshold") = 0.8);
  qo::py::PythonInit(cls, "max_iterations=3, quality_threshold=0.8",
                     "A strategy of at most `max_iterations` iterations, stopping at `quality_threshold`.");
  cls.def_property_readonly("_max_iterations", [](T& self) { return self.max_iterations; });
  cls.def_property_readonly("_quality_threshold", [](T& self) { return self.quality_threshold; });
  strategies::analysis::AddStrategyMembers(cls, "iterative", &strategies::iterative::Execute,
                             "A ReflectionStrategyResult with the results of every iteration run and metadata\n"
                             "{\"max_iterations\", \"quality_threshold\"}.");
  m.attr("__all__") = py::list(py::make_tuple("IterativeStrategy"));
}

}  // namespace qo::modules
