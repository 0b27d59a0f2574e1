// quarlo.runtime.evaluation: the public face of the evaluation framework. Every name is the very
// object of the module that defines it.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Defines nothing of its own: each ReExport call names a source module and the names to take from
// it. Adding a public name therefore means adding it to the list of the module that defines it,
// and a class that moves to another module needs its path changed here as well.
void BindRuntimeEvaluation(py::module_& m) {
  // This text is also the user's description of what the evaluators read from a run's output,
  // including that "response" wins over "answer". It has to be changed together with that
  // behaviour.
  m.doc() = "The evaluation framework: enumerations, errors, records, configuration, evaluators, registries and\n"
            "the evaluation runtime (EvaluationRuntime, its pipeline, strategies, history, policies, observability,\n"
            "confidence, recommendation and report components and scorers).\n"
            "The contracts are in quarlo.runtime.evaluation.interfaces, the LLM judges in\n"
            "quarlo.runtime.evaluation.evaluators and the metrics in quarlo.runtime.evaluation.metrics.\n\n"
            "The runtime reads the evaluated run's answer from ExecutionResult.output[\"response\"], or\n"
            "output[\"answer\"] when there is no \"response\", and its passages from output[\"contexts\"]; nothing\n"
            "else of the output. The response evaluators and the LLM judges (faithfulness and context relevance,\n"
            "with a judge_provider) score only what those keys give: without them the judges are never called.";
  // Passed to every ReExport call and published at the end as `__all__`. Nothing in this function
  // appends to it directly, so a name set on the module by other means would not be listed.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.enums",
                {"EscalationPolicy", "EvaluationStatus", "EvaluationType", "HumanReviewPolicy", "MetricType",
                 "QualityCategory", "RecommendationPriority", "RecommendationType"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.errors",
                {"EvaluationBudgetExceededError", "EvaluationError", "EvaluationEvaluatorError",
                 "EvaluationMetricError", "EvaluationNotFoundError", "EvaluationScoringError",
                 "EvaluationStrategyError", "EvaluationTimeoutError"});
  // The models are taken in two calls with EvaluationConfig between them, which keeps the names in
  // alphabetical order across the three: AgentContext, EvaluationChunk, EvaluationConfig,
  // EvaluationContext. A new model goes into whichever of the two lists fits that order.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.models", {"AgentContext", "EvaluationChunk"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.config", {"EvaluationConfig"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.types.models",
                {"EvaluationContext", "EvaluationMetric", "EvaluationMetrics", "EvaluationObjective",
                 "EvaluationPolicies", "EvaluationRecommendation", "EvaluationReport", "EvaluationRequest",
                 "EvaluationResult", "EvaluationScore", "ExecutionResult", "GoalContext", "KnowledgeContext",
                 "MemoryContext", "PlanContext", "QualityAssessment", "ResourceUsage", "ResponseContext",
                 "ToolContext"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.confidence.assessor", {"InMemoryConfidenceAssessor"});
  // Each row is "submodule:Class" under quarlo.runtime.evaluation.evaluators. The submodule parts
  // are the same nine names that EvaluationConfig lists by default in enabled_evaluators, so a new
  // evaluator usually concerns both places. The LLM judges in that package are not in the table
  // and are imported from there.
  for (const char* row : {"automatic:AutomaticEvaluator", "goal:GoalEvaluator", "human_feedback:HumanFeedbackEvaluator",
                          "knowledge_quality:KnowledgeQualityEvaluator", "memory_quality:MemoryQualityEvaluator",
                          "plan:PlanEvaluator", "response:ResponseEvaluator", "tool_result:ToolResultEvaluator",
                          "workflow:WorkflowEvaluator"}) {
    std::string spec(row);
    // For "goal:GoalEvaluator" the colon is at 4, which gives the submodule "goal" and the class
    // "GoalEvaluator". Every row needs its colon: without one, find returns npos, and both parts
    // would become the whole row.
    std::size_t colon = spec.find(':');
    std::string module = "quarlo.runtime.evaluation.evaluators." + spec.substr(0, colon);
    std::string name = spec.substr(colon + 1);
    // The two strings live only for this pass of the loop, so the pointers handed over are valid
    // just for the duration of the call.
    qo::py::ReExport(m, all, module.c_str(), {name.c_str()});
  }
  // From here on each module gives a single class, with the full module path written out, since
  // the packages differ from row to row.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.history.manager", {"InMemoryEvaluationHistoryManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.observability", {"EvaluationObservability"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.pipeline.pipeline", {"EvaluationPipeline"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.policies.manager", {"InMemoryEvaluationPolicyManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.recommendation.generator", {"InMemoryRecommendationGenerator"});
  // The paths of the first two registries are easily mixed up: evaluation_registry holds
  // InMemoryEvaluationRegistry and evaluator_registry holds InMemoryEvaluatorRegistry.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluation_registry", {"InMemoryEvaluationRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluator_registry", {"InMemoryEvaluatorRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.metric_registry", {"InMemoryMetricRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.scorer_registry", {"InMemoryScorerRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.report.generator", {"InMemoryReportGenerator"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.runtime", {"EvaluationRuntime"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.composite", {"CompositeScorer"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.multi_criteria", {"MultiCriteriaScorer"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.weighted", {"WeightedScorer"});
  // The last parts of these five strategy modules are the names that EvaluationConfig lists by
  // default in enabled_strategies; "rule_based" is also its default strategy.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.ai_assisted", {"AIAssistedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.composite", {"CompositeStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.human_in_loop", {"HumanInLoopStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.metric_based", {"MetricBasedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.rule_based", {"RuleBasedStrategy"});
  // Published after the last ReExport call, when the list has been handed to all of them.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
