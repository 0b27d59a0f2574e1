// quarlo.runtime.reflection.strategies.single_pass: SinglePassStrategy, every applicable analyzer
// once, in list order. The reflection runtime's default strategy.
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

namespace qo::mod::runtime::reflection::strategies::single_pass {
namespace py = pybind11;

// Runs one analysis pass with no further filter and no labels, the plain form of the loop that the
// other strategies vary. Execute awaits each analyzer before it asks AnalysisPass for the next, so
// analyzers don't overlap within a call and results keep their order. The struct is empty, so the
// strategy itself carries nothing from one call to the next.
struct SinglePass {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  (void)self;
  py::list results;
  analysis::AnalysisPass pass(context, analyzers);
  while (py::object analyzer = pass.Next()) {
    qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
    // An exception from an analyzer leaves Execute here: the later analyzers don't run, and the
    // results gathered so far are not returned.
    py::object result = co_await run;
    results.append(result);
  }
  // Passes None as metadata, where the other strategies pass a dict.
  co_return analysis::StrategyResult(results, "single_pass", py::none());
}

}  // namespace qo::mod::runtime::reflection::strategies::single_pass


namespace qo::modules {

void BindRuntimeReflectionStrategiesSinglePass(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  m.doc() = "SinglePassStrategy: every applicable analyzer once, in list order.";
  py::class_<strategies::single_pass::SinglePass> cls(
      m, "SinglePassStrategy",
      "Runs every analyzer whose supported_types holds the context's reflection_type, once each, one after\n"
      "another in list order. The reflection runtime's default (\"single_pass\"). Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless strategy.");
  strategies::analysis::AddStrategyMembers(cls, "single_pass", &strategies::single_pass::Execute,
                             "A ReflectionStrategyResult with one analysis result per applicable analyzer.");
  m.attr("__all__") = py::list(py::make_tuple("SinglePassStrategy"));
}

}  // namespace qo::modules
