// quarlo.runtime.reflection.registry: the in-memory registries of heuristic reflection.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the registry classes from their modules into the package, passing one list through the
// ReExport calls and setting it as __all__ at the end. Five of the classes store components under
// a name the caller gives, while InMemoryReflectionRegistry stores results under the id that each
// result carries.
void BindRuntimeReflectionRegistry(py::module_& m) {
  m.doc() = "The in-memory registries of reflection components and results.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.analyzer_registry", {"InMemoryAnalyzerRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.confidence_calculator_registry",
                {"InMemoryConfidenceCalculatorRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.improvement_generator_registry",
                {"InMemoryImprovementGeneratorRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.issue_detector_registry",
                {"InMemoryIssueDetectorRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.reflection_registry", {"InMemoryReflectionRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
