// quarlo.runtime.reflection: the public names of heuristic reflection. Loading it loads the modules
// that define them and does nothing else.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflection(py::module_& m) {
  m.doc() = "Heuristic reflection: enumerations, errors and records, the default analysis components, the\n"
            "registries, and the reflection runtime (ReflectionRuntime, its pipeline, history, policy manager and\n"
            "observability). Nothing inside quarlo builds the runtime: an application constructs ReflectionRuntime\n"
            "and awaits reflect() on a finished execution.";
  // Starts empty, is handed to each ReExport call and is then published as __all__. No name is
  // typed a second time, so a public name is added or dropped in the calls alone.
  py::list all;
  // Enumerations, errors and records come first, then the components, and the runtime last. If a
  // call throws, binding stops there and __all__ is not set.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.enums",
                {"ImprovementPriority", "ImprovementType", "IssueSeverity", "IssueType", "ReflectionStatus",
                 "ReflectionType"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.errors",
                {"ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError",
                 "ReflectionNotFoundError", "ReflectionStrategyError", "ReflectionTimeoutError"});
  // AnalysisResult is the record that the analyzers build through rules::NewResult; exporting it
  // here lets callers name it without importing the types package.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.models",
                {"AgentContext", "AnalysisResult", "ExecutionResult", "GoalContext", "ImprovementProposal",
                 "KnowledgeContext", "MemoryContext", "ReflectionChunk", "ReflectionContext", "ReflectionIssue",
                 "ReflectionMetrics", "ReflectionPolicies", "ReflectionRequest", "ReflectionResult",
                 "ResourceUsage", "ToolContext", "TriggerRule"});
  // From here on each call names one module and one class. The six analyzer classes are not among
  // them; the package quarlo.runtime.reflection.analyzers exports those.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.confidence.calculator", {"InMemoryConfidenceCalculator"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.context.manager", {"InMemoryReflectionContextManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.improvement_generator",
                {"InMemoryImprovementGenerator"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.issue_detector", {"InMemoryIssueDetector"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.history.manager", {"InMemoryReflectionHistoryManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.observability", {"ReflectionObservability"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.pipeline.pipeline", {"ReflectionPipeline"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.policies.manager", {"InMemoryReflectionPolicyManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.analyzer_registry", {"InMemoryAnalyzerRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.reflection_registry", {"InMemoryReflectionRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.runtime", {"ReflectionRuntime"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
