// The records of the evaluation framework as C++ structs, every field a Python object in field
// order, and builders that make the runtime's records from C++ values without going through the
// Python constructors (qo::py::NewInstance). The classes are bound by
// quarlo.runtime.evaluation.types.models; the builders import it on first use.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::types::models {
namespace py = pybind11;

struct ResourceUsage {
  py::object tokens, cost, duration_ms;
};
struct ExecutionResult {
  py::object output, success, error, duration_ms, metadata;
};
struct GoalContext {
  py::object goal_id, goal_description, goal_status, goal_metrics;
};
struct AgentContext {
  py::object agent_id, agent_type, agent_config, agent_metrics;
};
struct ResponseContext {
  py::object response_id, response_content, response_quality, response_metrics;
};
struct PlanContext {
  py::object plan_id, plan_content, plan_quality, plan_metrics;
};
struct ToolContext {
  py::object tool_calls, tool_results, tool_metrics;
};
struct KnowledgeContext {
  py::object knowledge_queries, knowledge_results, knowledge_metrics;
};
struct MemoryContext {
  py::object memory_operations, memory_results, memory_metrics;
};
struct EvaluationObjective {
  py::object objective_id, description, success_criteria, priority, metadata;
};
struct EvaluationMetric {
  py::object metric_id, metric_name, metric_type, weight, threshold, metadata;
};
struct EvaluationPolicies {
  py::object score_threshold, confidence_threshold, retry_recommendation, escalation_policy, human_review_policy, max_evaluations, timeout;
};
struct EvaluationContext {
  py::object execution_id, execution_result, evaluation_type, objective, goal_context, agent_context, response_context, plan_context, tool_context, knowledge_context, memory_context, metadata;
};
struct EvaluationScore {
  py::object score_id, metric_name, score, weight, normalized_score, confidence, reasoning, metadata;
};
struct QualityAssessment {
  py::object assessment_id, quality_category, quality_score, threshold, reasoning, strengths, weaknesses, metadata;
};
struct EvaluationRecommendation {
  py::object recommendation_id, recommendation_type, priority, description, rationale, estimated_impact, metadata;
};
struct EvaluationReport {
  py::object report_id, summary, score_breakdown, quality_assessment, confidence, recommendations, metadata;
};
struct EvaluationMetrics {
  py::object duration_ms, evaluators_run, scores_calculated, confidence_assessed, recommendations_generated, resource_usage, metadata;
};
struct EvaluationRequest {
  py::object execution_id, execution_result, evaluation_type, objective, metrics, strategy, policies, timeout, metadata;
};
struct EvaluationResult {
  py::object evaluation_id, execution_id, evaluation_type, status, scores, overall_score, confidence, quality_assessment, recommendations, metrics, report, metadata;
};
struct EvaluationChunk {
  py::object event_type, evaluation_id, status, score, recommendation, summary, metadata;
};

// Builders: every field not given gets the record's default (a fresh container or record).
py::object NewQualityAssessment(py::object category, double score, double threshold, py::object reasoning);
py::object NewMetrics(double duration_ms, Py_ssize_t evaluators_run, Py_ssize_t scores_calculated);
py::object NewResult(py::object execution_id, py::object evaluation_type, py::object status, py::object scores,
                     double overall, py::object assessment, py::object metrics);
py::object NewContext(py::object execution_id, py::object execution_result, py::object evaluation_type,
                      py::object objective, py::object response_context, py::object knowledge_context);
py::object NewResponseContext(py::object content);
py::object NewKnowledgeContext(py::object results);
py::object NewScore(py::object score_id, py::object metric_name, py::object score, py::object weight,
                    py::object normalized, py::object confidence, py::object reasoning, py::object metadata);

}  // namespace qo::mod::runtime::evaluation::types::models