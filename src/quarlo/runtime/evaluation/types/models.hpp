// The records of the evaluation framework as C++ structs, every field a Python object in field
// order, and builders that make the runtime's records from C++ values without going through the
// Python constructors (qo::py::NewInstance). The classes are bound by
// quarlo.runtime.evaluation.types.models; the builders import it on first use.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::runtime::evaluation::types::models {
namespace py = pybind11;

struct ResourceUsage {
  py::object tokens, cost, duration_ms;
};
// The list and dict fields that default to an empty container make it on first read (record_fields.hpp):
// C++ reads them through Get(), which makes and keeps it as an attribute read does, or Peek(), which
// leaves it unmade.
struct ExecutionResult {
  qo::py::LazyDict output;
  py::object success, error, duration_ms;
  qo::py::LazyDict metadata;
};
struct GoalContext {
  py::object goal_id, goal_description, goal_status;
  qo::py::LazyDict goal_metrics;
};
struct AgentContext {
  py::object agent_id, agent_type;
  qo::py::LazyDict agent_config, agent_metrics;
};
struct ResponseContext {
  py::object response_id, response_content, response_quality;
  qo::py::LazyDict response_metrics;
};
struct PlanContext {
  py::object plan_id, plan_content, plan_quality;
  qo::py::LazyDict plan_metrics;
};
struct ToolContext {
  qo::py::LazyList tool_calls, tool_results;
  qo::py::LazyDict tool_metrics;
};
struct KnowledgeContext {
  qo::py::LazyList knowledge_queries, knowledge_results;
  qo::py::LazyDict knowledge_metrics;
};
struct MemoryContext {
  qo::py::LazyList memory_operations, memory_results;
  qo::py::LazyDict memory_metrics;
};
struct EvaluationObjective {
  py::object objective_id, description;
  qo::py::LazyList success_criteria;
  py::object priority;
  qo::py::LazyDict metadata;
};
struct EvaluationMetric {
  py::object metric_id, metric_name, metric_type, weight, threshold;
  qo::py::LazyDict metadata;
};
struct EvaluationPolicies {
  py::object score_threshold, confidence_threshold, retry_recommendation, escalation_policy, human_review_policy, max_evaluations, timeout;
};
struct EvaluationContext {
  py::object execution_id, execution_result, evaluation_type, objective, goal_context, agent_context, response_context, plan_context, tool_context, knowledge_context, memory_context;
  qo::py::LazyDict metadata;
};
struct EvaluationScore {
  py::object score_id, metric_name, score, weight, normalized_score, confidence, reasoning;
  qo::py::LazyDict metadata;
};
struct QualityAssessment {
  py::object assessment_id, quality_category, quality_score, threshold, reasoning;
  qo::py::LazyList strengths, weaknesses;
  qo::py::LazyDict metadata;
};
struct EvaluationRecommendation {
  py::object recommendation_id, recommendation_type, priority, description, rationale, estimated_impact;
  qo::py::LazyDict metadata;
};
struct EvaluationReport {
  py::object report_id, summary;
  qo::py::LazyDict score_breakdown;
  py::object quality_assessment, confidence;
  qo::py::LazyList recommendations;
  qo::py::LazyDict metadata;
};
struct EvaluationMetrics {
  py::object duration_ms, evaluators_run, scores_calculated, confidence_assessed, recommendations_generated, resource_usage;
  qo::py::LazyDict metadata;
};
struct EvaluationRequest {
  py::object execution_id, execution_result, evaluation_type, objective, metrics, strategy, policies, timeout, metadata;
};
struct EvaluationResult {
  py::object evaluation_id, execution_id, evaluation_type, status;
  qo::py::LazyDict scores;
  py::object overall_score, confidence, quality_assessment;
  qo::py::LazyList recommendations;
  py::object metrics, report;
  qo::py::LazyDict metadata;
};
struct EvaluationChunk {
  py::object event_type, evaluation_id, status, score, recommendation, summary;
  qo::py::LazyDict metadata;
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