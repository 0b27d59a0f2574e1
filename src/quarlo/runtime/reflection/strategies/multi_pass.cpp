// quarlo.runtime.reflection.strategies.multi_pass: MultiPassStrategy, the single pass repeated a
// fixed number of times, later passes marked as refined.
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

#include <climits>

namespace qo::mod::runtime::reflection::strategies::multi_pass {
namespace py = pybind11;

// Repeats the analysis pass a fixed number of times and never looks at scores to stop early. Count
// turns the stored Python object into the loop bound, and each round opens its own AnalysisPass,
// so results stand in the list pass by pass. Execute hands no results from one pass to the next:
// each analyzer gets the same context object again.
struct MultiPass {
  py::object max_passes;
};

// Marks a result of a pass after the first as refined.
void MarkRefined(Py_ssize_t pass, py::handle result) {
  // With the default of 2 passes, results of the first carry neither key and those of the second
  // get "pass" 1 and "refined" True. No result is ever labelled "pass" 0 here.
  analysis::Mark(result, "pass", py::int_(pass));
  // PyObject_SetItem does not steal a reference, so a borrowed handle to Py_True is enough.
  analysis::Mark(result, "refined", py::handle(Py_True));
}

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  py::object max_passes = qo::py::Self<MultiPass>(self).max_passes;
  Py_ssize_t passes = analysis::Count(max_passes, "MultiPassStrategy max_passes");
  py::list results;
  for (Py_ssize_t pass = 0; pass < passes; ++pass) {
    // Built anew for each round because an AnalysisPass can't be rewound: once its iterator is
    // exhausted, Next has nothing more to give.
    analysis::AnalysisPass analysis_pass(context, analyzers);
    while (py::object analyzer = analysis_pass.Next()) {
      qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
      py::object result = co_await run;
      // The label goes on the result object itself. If an analyzer returns one and the same object
      // in both passes, the entry from the first pass shows the label too.
      if (pass > 0) MarkRefined(pass, result);
      results.append(result);
    }
  }
  py::dict metadata;
  // Reports the configured object, not the number of passes run: a max_passes of -1 runs none and
  // is still reported as -1.
  metadata["passes"] = max_passes;
  co_return analysis::StrategyResult(results, "multi_pass", metadata);
}

}  // namespace qo::mod::runtime::reflection::strategies::multi_pass

namespace qo::modules {

void BindRuntimeReflectionStrategiesMultiPass(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  using T = strategies::multi_pass::MultiPass;
  m.doc() = "MultiPassStrategy: the single pass repeated max_passes times.";
  py::class_<T> cls(m, "MultiPassStrategy",
                    "Runs the applicable analyzers `max_passes` times over the same context, pass by pass; the\n"
                    "results of passes after the first carry metadata \"pass\" (its index) and \"refined\" True.",
                    qo::py::GcMembers<T, &T::max_passes>());
  cls.def(py::init([](py::object max_passes) {
            qo::py::CheckCount(max_passes, "max_passes", LLONG_MIN);  // 0 or fewer: none
            return T{std::move(max_passes)};
          }),
          py::arg("max_passes") = 2);
  qo::py::PythonInit(cls, "max_passes=2", "A strategy of `max_passes` passes (0 or fewer: none).");
  cls.def_property_readonly("_max_passes", [](T& self) { return self.max_passes; });
  strategies::analysis::AddStrategyMembers(cls, "multi_pass", &strategies::multi_pass::Execute,
                             "A ReflectionStrategyResult with every pass's results and metadata {\"passes\": max_passes}.");
  m.attr("__all__") = py::list(py::make_tuple("MultiPassStrategy"));
}

}  // namespace qo::modules
