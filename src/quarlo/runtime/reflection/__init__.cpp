// quarlo.runtime.reflection: the public names of heuristic reflection. Loading it loads the modules
// that define them and does nothing else.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflection(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "Heuristic reflection: enumerations, errors and records, the default analysis components and the\n"
            "registries of the reflection runtime.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.types.enums",
                {"ImprovementPriority", "ImprovementType", "IssueSeverity", "IssueType", "ReflectionStatus",
                 "ReflectionType"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.types.errors",
                {"ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError",
                 "ReflectionNotFoundError", "ReflectionStrategyError", "ReflectionTimeoutError"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.types.models",
                {"AgentContext", "AnalysisResult", "ExecutionResult", "GoalContext", "ImprovementProposal",
                 "KnowledgeContext", "MemoryContext", "ReflectionChunk", "ReflectionContext", "ReflectionIssue",
                 "ReflectionMetrics", "ReflectionPolicies", "ReflectionRequest", "ReflectionResult",
                 "ResourceUsage", "ToolContext", "TriggerRule"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.confidence.calculator", {"InMemoryConfidenceCalculator"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.context.manager", {"InMemoryReflectionContextManager"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.detection.improvement_generator",
                {"InMemoryImprovementGenerator"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.detection.issue_detector", {"InMemoryIssueDetector"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.analyzer_registry", {"InMemoryAnalyzerRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.reflection_registry", {"InMemoryReflectionRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
