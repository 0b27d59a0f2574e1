// quarlo.runtime.reflection.interfaces.improvement_generator: the improvement generator contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the contract of the step between issue detection and confidence calculation, with
// generate as its single abstract method.
void BindRuntimeReflectionInterfacesImprovementGenerator(py::module_& m) {
  m.doc() = "The contract of an improvement generator.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ImprovementGeneratorInterface", "Proposes improvements for the issues of one reflection.");
  // The pipeline takes the length of the returned value for its metrics and summary, so a list
  // fits where a generator would not.
  qo::py::AbstractAsyncMethod(cls, "generate", "self, issues: list[ReflectionIssue], context: ReflectionContext",
                              "The improvement proposals (a list of ImprovementProposal) for `issues`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
