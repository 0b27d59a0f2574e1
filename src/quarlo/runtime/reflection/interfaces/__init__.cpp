// quarlo.runtime.reflection.interfaces: the abstract contracts of the reflection components.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Collects the six component contracts from their submodules into one import surface. Importing
// this package therefore loads those submodules, and an error in one of them makes the package
// import fail.
void BindRuntimeReflectionInterfaces(py::module_& m) {
  m.doc() = "The contracts of analyzers, issue detectors, improvement generators, confidence calculators,\n"
            "reflection strategies and the reflection runtime.";
  // The same list is passed to all the calls below and is published as __all__ at the end, so a
  // contract added here needs only its own ReExport call.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.confidence_calculator",
                {"ConfidenceCalculatorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.improvement_generator",
                {"ImprovementGeneratorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.issue_detector", {"IssueDetectorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.analyzer", {"ReflectionAnalyzerInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.runtime", {"ReflectionRuntimeInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.interfaces.strategy", {"ReflectionStrategyInterface"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
