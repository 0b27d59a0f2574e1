// quarlo.runtime.reflection.interfaces.issue_detector: the issue detector contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the contract of the step that follows the strategy in the pipeline, with detect as its
// single abstract method.
void BindRuntimeReflectionInterfacesIssueDetector(py::module_& m) {
  m.doc() = "The contract of an issue detector.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "IssueDetectorInterface", "Turns the analysis results of one reflection into issues.");
  // The returned issues are passed on to both the improvement generator and the confidence
  // calculator, and their length is counted.
  qo::py::AbstractAsyncMethod(cls, "detect",
                              "self, analysis_results: list[AnalysisResult], context: ReflectionContext",
                              "The issues (a list of ReflectionIssue) of one reflection.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
