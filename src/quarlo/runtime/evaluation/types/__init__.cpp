// quarlo.runtime.evaluation.types: the vocabulary of the evaluation framework (enumerations,
// errors, records) under one import path.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers names from the enums, errors and models modules into one module, so that callers need a
// single import path. One Python list goes through the three ReExport calls and is then published
// as __all__, which is why that assignment comes last. The names are written out by hand: a class
// added to, renamed in or removed from one of the three modules has to be changed here as well.
// The model names cover the record classes that the models module binds.
void BindRuntimeEvaluationTypes(py::module_& m) {
  m.doc() = "The enumerations, errors and records of the evaluation framework.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.enums",
                {"EscalationPolicy", "EvaluationStatus", "EvaluationType", "HumanReviewPolicy", "MetricType",
                 "QualityCategory", "RecommendationPriority", "RecommendationType"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.errors",
                {"EvaluationBudgetExceededError", "EvaluationError", "EvaluationEvaluatorError",
                 "EvaluationMetricError", "EvaluationNotFoundError", "EvaluationScoringError",
                 "EvaluationStrategyError", "EvaluationTimeoutError"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.models",
                {"AgentContext", "EvaluationChunk", "EvaluationContext", "EvaluationMetric", "EvaluationMetrics",
                 "EvaluationObjective", "EvaluationPolicies", "EvaluationRecommendation", "EvaluationReport",
                 "EvaluationRequest", "EvaluationResult", "EvaluationScore", "ExecutionResult", "GoalContext",
                 "KnowledgeContext", "MemoryContext", "PlanContext", "QualityAssessment", "ResourceUsage",
                 "ResponseContext", "ToolContext"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
