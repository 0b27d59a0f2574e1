// quarlo.runtime.reflection: the public names of heuristic reflection. Loading it loads the modules
// that define them and does nothing else.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflection(py::module_& m) {
  m.doc() = "Heuristic reflection: enumerations, errors and records, the default analysis components and the\n"
            "registries of the reflection runtime.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.enums",
                {"ImprovementPriority", "ImprovementType", "IssueSeverity", "IssueType", "ReflectionStatus",
                 "ReflectionType"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.errors",
                {"ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError",
                 "ReflectionNotFoundError", "ReflectionStrategyError", "ReflectionTimeoutError"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.types.models",
                {"AgentContext", "AnalysisResult", "ExecutionResult", "GoalContext", "ImprovementProposal",
                 "KnowledgeContext", "MemoryContext", "ReflectionChunk", "ReflectionContext", "ReflectionIssue",
                 "ReflectionMetrics", "ReflectionPolicies", "ReflectionRequest", "ReflectionResult",
                 "ResourceUsage", "ToolContext", "TriggerRule"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.confidence.calculator", {"InMemoryConfidenceCalculator"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.context.manager", {"InMemoryReflectionContextManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.improvement_generator",
                {"InMemoryImprovementGenerator"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.issue_detector", {"InMemoryIssueDetector"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.analyzer_registry", {"InMemoryAnalyzerRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.reflection_registry", {"InMemoryReflectionRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
