// quarlo.runtime.reflection.registry: the in-memory registries of heuristic reflection.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistry(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "The in-memory registries of reflection components and results.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.analyzer_registry", {"InMemoryAnalyzerRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.confidence_calculator_registry",
                {"InMemoryConfidenceCalculatorRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.improvement_generator_registry",
                {"InMemoryImprovementGeneratorRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.issue_detector_registry",
                {"InMemoryIssueDetectorRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.reflection_registry", {"InMemoryReflectionRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
