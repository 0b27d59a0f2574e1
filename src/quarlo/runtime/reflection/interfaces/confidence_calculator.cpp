// quarlo.runtime.reflection.interfaces.confidence_calculator: the confidence calculator contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the contract of the last collaborator that the pipeline awaits, with calculate as its
// single abstract method.
void BindRuntimeReflectionInterfacesConfidenceCalculator(py::module_& m) {
  m.doc() = "The contract of a confidence calculator.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ConfidenceCalculatorInterface",
      "Condenses the analysis results and issues of one reflection into a confidence adjustment.");
  // The pipeline adds the returned number to 1.0 for its metrics, so it is a signed offset and 0.0
  // means no change.
  qo::py::AbstractAsyncMethod(
      cls, "calculate",
      "self, analysis_results: list[AnalysisResult], issues: list[ReflectionIssue], context: ReflectionContext",
      "The confidence adjustment (a float).");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
