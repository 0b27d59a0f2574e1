// quarlo.runtime.reflection.types: the vocabulary of heuristic reflection (enumerations, errors,
// records) under one import path.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Brings the names of three submodules together in one module, so that callers need not know which
// of them defines a type. Each ReExport call gets the module, the shared list and the names to
// take, and the list then becomes `__all__`.
void BindRuntimeReflectionTypes(py::module_& m) {
  m.doc() = "The enumerations, errors and records of heuristic reflection.";
  py::list all;
  // These six names are the ones the enums binder gives to MakeEnumClass. An enumeration added or
  // renamed there needs the same change in this list.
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
  m.attr("__all__") = all;
}

}  // namespace qo::modules
