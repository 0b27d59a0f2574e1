// quarlo.runtime.reflection.strategies.ai_assisted: AIAssistedStrategy (of the reflection runtime),
// every applicable analyzer with its results labelled. It calls no model.
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

namespace qo::mod::runtime::reflection::strategies::ai_assisted {
namespace py = pybind11;

// Runs one analysis pass and writes two labels on each result. The empty struct only gives
// pybind11 a type to bind: Execute ignores self and keeps its working state in coroutine locals.
// Control goes from AnalysisPass::Next to Analyze to Mark for one analyzer at a time, and
// StrategyResult wraps the collected list at the end.
struct AIAssisted {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  (void)self;
  static PyObject* const kName = qo::py::Name("name");
  // release() gives up ownership without dropping the reference, so the cached handle stays valid
  // and no static destructor touches Python at process exit.
  static py::handle yes = py::bool_(true).release();
  py::list results;
  analysis::AnalysisPass pass(context, analyzers);
  // The condition tests for a null pointer, not for Python truth, so an analyzer object that is
  // falsy in Python still runs.
  while (py::object analyzer = pass.Next()) {
    qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
    py::object result = co_await run;
    // Mark sets an item, so a value the analyzer itself stored under either key is replaced.
    analysis::Mark(result, "ai_assisted", yes);
    analysis::Mark(result, "analyzer", qo::py::Attr(analyzer, kName));
    results.append(result);
  }
  py::dict metadata;
  metadata["ai_enhanced"] = yes;
  co_return analysis::StrategyResult(results, "ai_assisted", metadata);
}

}  // namespace qo::mod::runtime::reflection::strategies::ai_assisted

namespace qo::modules {

void BindRuntimeReflectionStrategiesAiAssisted(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  m.doc() = "AIAssistedStrategy (of the reflection runtime): every applicable analyzer, results labelled.";
  py::class_<strategies::ai_assisted::AIAssisted> cls(
      m, "AIAssistedStrategy",
      "Runs every applicable analyzer once, in list order, and labels each result with metadata\n"
      "\"ai_assisted\" True and \"analyzer\" (the analyzer's name). It calls no model or other service: the\n"
      "labels are all that set it apart from the single pass. Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless strategy.");
  strategies::analysis::AddStrategyMembers(cls, "ai_assisted", &strategies::ai_assisted::Execute,
                             "A ReflectionStrategyResult with metadata {\"ai_enhanced\": True}.");
  m.attr("__all__") = py::list(py::make_tuple("AIAssistedStrategy"));
}

}  // namespace qo::modules
