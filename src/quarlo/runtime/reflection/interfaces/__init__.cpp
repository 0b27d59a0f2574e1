// quarlo.runtime.reflection.interfaces: the abstract contracts of the reflection components.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionInterfaces(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "The contracts of analyzers, issue detectors, improvement generators, confidence calculators,\n"
            "reflection strategies and the reflection runtime.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.confidence_calculator",
                {"ConfidenceCalculatorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.improvement_generator",
                {"ImprovementGeneratorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.issue_detector", {"IssueDetectorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.analyzer", {"ReflectionAnalyzerInterface"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.runtime", {"ReflectionRuntimeInterface"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.interfaces.strategy", {"ReflectionStrategyInterface"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
