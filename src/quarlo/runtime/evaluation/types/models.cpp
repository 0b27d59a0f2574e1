// quarlo.runtime.evaluation.types.models: the records of the evaluation framework. Plain mutable
// value records in the manner of dataclasses: every field has a default (a fresh container or
// record per instance), construction by position or name stores every value unchanged, equality
// compares all fields in order, no hash, the dataclass repr.
#include "quarlo/runtime/evaluation/types/models.hpp"

#include "bridge/names.hpp"

// (the structs are in models.hpp)


namespace qo::modules {

void BindRuntimeEvaluationTypesModels(py::module_& m) {
  namespace R = qo::mod::runtime::evaluation::types::models;
  m.doc() = "The records of the evaluation framework: the context of a run, its scores, and the request and\n"
            "outcome records of an evaluation.";
  py::module_::import("quarlo.runtime.evaluation.types.enums");
  using qo::py::ImportName;
  auto member = [](ImportName cls, const char* name) { return py::object(qo::py::Imported(cls).attr(name)); };
  py::str empty("");
  qo::py::Record<R::ResourceUsage>(m, "ResourceUsage", "Resources one evaluation consumed.")
      .field("tokens", &R::ResourceUsage::tokens, py::int_(0))
      .field("cost", &R::ResourceUsage::cost, py::float_(0.0))
      .field("duration_ms", &R::ResourceUsage::duration_ms, py::float_(0.0));
  qo::py::SetRecordSignature(m.attr("ResourceUsage"), 0);
  qo::py::Record<R::ExecutionResult>(m, "ExecutionResult", "The outcome of the run being evaluated.")
      .field("output", &R::ExecutionResult::output, qo::py::kNewDict)
      .field("success", &R::ExecutionResult::success, py::bool_(true))
      .field("error", &R::ExecutionResult::error, qo::py::kNone)
      .field("duration_ms", &R::ExecutionResult::duration_ms, py::float_(0.0))
      .field("metadata", &R::ExecutionResult::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("ExecutionResult"), 0);
  qo::py::Record<R::GoalContext>(m, "GoalContext", "The goal the run pursued.")
      .field("goal_id", &R::GoalContext::goal_id, empty)
      .field("goal_description", &R::GoalContext::goal_description, empty)
      .field("goal_status", &R::GoalContext::goal_status, empty)
      .field("goal_metrics", &R::GoalContext::goal_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("GoalContext"), 0);
  qo::py::Record<R::AgentContext>(m, "AgentContext", "The agent that performed the run.")
      .field("agent_id", &R::AgentContext::agent_id, empty)
      .field("agent_type", &R::AgentContext::agent_type, empty)
      .field("agent_config", &R::AgentContext::agent_config, qo::py::kNewDict)
      .field("agent_metrics", &R::AgentContext::agent_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("AgentContext"), 0);
  qo::py::Record<R::ResponseContext>(m, "ResponseContext", "The answer the run produced.")
      .field("response_id", &R::ResponseContext::response_id, empty)
      .field("response_content", &R::ResponseContext::response_content, empty)
      .field("response_quality", &R::ResponseContext::response_quality, py::float_(0.0))
      .field("response_metrics", &R::ResponseContext::response_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("ResponseContext"), 0);
  qo::py::Record<R::PlanContext>(m, "PlanContext", "The plan the run made.")
      .field("plan_id", &R::PlanContext::plan_id, empty)
      .field("plan_content", &R::PlanContext::plan_content, empty)
      .field("plan_quality", &R::PlanContext::plan_quality, py::float_(0.0))
      .field("plan_metrics", &R::PlanContext::plan_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("PlanContext"), 0);
  qo::py::Record<R::ToolContext>(m, "ToolContext", "The tool calls of the run.")
      .field("tool_calls", &R::ToolContext::tool_calls, qo::py::kNewList)
      .field("tool_results", &R::ToolContext::tool_results, qo::py::kNewList)
      .field("tool_metrics", &R::ToolContext::tool_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("ToolContext"), 0);
  qo::py::Record<R::KnowledgeContext>(m, "KnowledgeContext", "The knowledge retrieval of the run.")
      .field("knowledge_queries", &R::KnowledgeContext::knowledge_queries, qo::py::kNewList)
      .field("knowledge_results", &R::KnowledgeContext::knowledge_results, qo::py::kNewList)
      .field("knowledge_metrics", &R::KnowledgeContext::knowledge_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("KnowledgeContext"), 0);
  qo::py::Record<R::MemoryContext>(m, "MemoryContext", "The memory operations of the run.")
      .field("memory_operations", &R::MemoryContext::memory_operations, qo::py::kNewList)
      .field("memory_results", &R::MemoryContext::memory_results, qo::py::kNewList)
      .field("memory_metrics", &R::MemoryContext::memory_metrics, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("MemoryContext"), 0);
  qo::py::Record<R::EvaluationObjective>(m, "EvaluationObjective", "What the run was meant to achieve.")
      .field("objective_id", &R::EvaluationObjective::objective_id, empty)
      .field("description", &R::EvaluationObjective::description, empty)
      .field("success_criteria", &R::EvaluationObjective::success_criteria, qo::py::kNewList)
      .field("priority", &R::EvaluationObjective::priority, py::float_(0.5))
      .field("metadata", &R::EvaluationObjective::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationObjective"), 0);
  qo::py::Record<R::EvaluationMetric>(m, "EvaluationMetric", "A metric that a request asks for.")
      .field("metric_id", &R::EvaluationMetric::metric_id, empty)
      .field("metric_name", &R::EvaluationMetric::metric_name, empty)
      .field("metric_type", &R::EvaluationMetric::metric_type, member(ImportName::kEvaluationMetricType, "CUSTOM"))
      .field("weight", &R::EvaluationMetric::weight, py::float_(1.0))
      .field("threshold", &R::EvaluationMetric::threshold, qo::py::kNone)
      .field("metadata", &R::EvaluationMetric::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationMetric"), 0);
  qo::py::Record<R::EvaluationPolicies>(m, "EvaluationPolicies", "The limits and preferences under which evaluations run.")
      .field("score_threshold", &R::EvaluationPolicies::score_threshold, py::float_(0.5))
      .field("confidence_threshold", &R::EvaluationPolicies::confidence_threshold, py::float_(0.7))
      .field("retry_recommendation", &R::EvaluationPolicies::retry_recommendation, py::bool_(true))
      .field("escalation_policy", &R::EvaluationPolicies::escalation_policy, qo::py::kNone)
      .field("human_review_policy", &R::EvaluationPolicies::human_review_policy, qo::py::kNone)
      .field("max_evaluations", &R::EvaluationPolicies::max_evaluations, py::int_(10))
      .field("timeout", &R::EvaluationPolicies::timeout, py::float_(30.0));
  qo::py::SetRecordSignature(m.attr("EvaluationPolicies"), 0);
  qo::py::Record<R::EvaluationContext>(m, "EvaluationContext", "Everything one evaluation sees: the single argument of every evaluator and metric.")
      .field("execution_id", &R::EvaluationContext::execution_id, empty)
      .field("execution_result", &R::EvaluationContext::execution_result, qo::py::Factory([cls = py::object(m.attr("ExecutionResult"))] { return cls(); }))
      .field("evaluation_type", &R::EvaluationContext::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("objective", &R::EvaluationContext::objective, qo::py::kNone)
      .field("goal_context", &R::EvaluationContext::goal_context, qo::py::kNone)
      .field("agent_context", &R::EvaluationContext::agent_context, qo::py::kNone)
      .field("response_context", &R::EvaluationContext::response_context, qo::py::kNone)
      .field("plan_context", &R::EvaluationContext::plan_context, qo::py::kNone)
      .field("tool_context", &R::EvaluationContext::tool_context, qo::py::kNone)
      .field("knowledge_context", &R::EvaluationContext::knowledge_context, qo::py::kNone)
      .field("memory_context", &R::EvaluationContext::memory_context, qo::py::kNone)
      .field("metadata", &R::EvaluationContext::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationContext"), 0);
  qo::py::Record<R::EvaluationScore>(m, "EvaluationScore", "One scored criterion.")
      .field("score_id", &R::EvaluationScore::score_id, empty)
      .field("metric_name", &R::EvaluationScore::metric_name, empty)
      .field("score", &R::EvaluationScore::score, py::float_(0.0))
      .field("weight", &R::EvaluationScore::weight, py::float_(1.0))
      .field("normalized_score", &R::EvaluationScore::normalized_score, py::float_(0.0))
      .field("confidence", &R::EvaluationScore::confidence, py::float_(0.0))
      .field("reasoning", &R::EvaluationScore::reasoning, empty)
      .field("metadata", &R::EvaluationScore::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationScore"), 0);
  qo::py::Record<R::QualityAssessment>(m, "QualityAssessment", "The verdict on an evaluation's overall score.")
      .field("assessment_id", &R::QualityAssessment::assessment_id, empty)
      .field("quality_category", &R::QualityAssessment::quality_category, member(ImportName::kEvaluationQualityCategory, "AVERAGE"))
      .field("quality_score", &R::QualityAssessment::quality_score, py::float_(0.0))
      .field("threshold", &R::QualityAssessment::threshold, py::float_(0.5))
      .field("reasoning", &R::QualityAssessment::reasoning, empty)
      .field("strengths", &R::QualityAssessment::strengths, qo::py::kNewList)
      .field("weaknesses", &R::QualityAssessment::weaknesses, qo::py::kNewList)
      .field("metadata", &R::QualityAssessment::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("QualityAssessment"), 0);
  qo::py::Record<R::EvaluationRecommendation>(m, "EvaluationRecommendation", "One piece of advice drawn from an evaluation.")
      .field("recommendation_id", &R::EvaluationRecommendation::recommendation_id, empty)
      .field("recommendation_type", &R::EvaluationRecommendation::recommendation_type, member(ImportName::kEvaluationRecommendationType, "IMPROVE"))
      .field("priority", &R::EvaluationRecommendation::priority, member(ImportName::kEvaluationRecommendationPriority, "MEDIUM"))
      .field("description", &R::EvaluationRecommendation::description, empty)
      .field("rationale", &R::EvaluationRecommendation::rationale, empty)
      .field("estimated_impact", &R::EvaluationRecommendation::estimated_impact, py::float_(0.0))
      .field("metadata", &R::EvaluationRecommendation::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationRecommendation"), 0);
  qo::py::Record<R::EvaluationReport>(m, "EvaluationReport", "A summary of one evaluation.")
      .field("report_id", &R::EvaluationReport::report_id, empty)
      .field("summary", &R::EvaluationReport::summary, empty)
      .field("score_breakdown", &R::EvaluationReport::score_breakdown, qo::py::kNewDict)
      .field("quality_assessment", &R::EvaluationReport::quality_assessment, qo::py::Factory([cls = py::object(m.attr("QualityAssessment"))] { return cls(); }))
      .field("confidence", &R::EvaluationReport::confidence, py::float_(0.0))
      .field("recommendations", &R::EvaluationReport::recommendations, qo::py::kNewList)
      .field("metadata", &R::EvaluationReport::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationReport"), 0);
  qo::py::Record<R::EvaluationMetrics>(m, "EvaluationMetrics", "The run statistics of one evaluation.")
      .field("duration_ms", &R::EvaluationMetrics::duration_ms, py::float_(0.0))
      .field("evaluators_run", &R::EvaluationMetrics::evaluators_run, py::int_(0))
      .field("scores_calculated", &R::EvaluationMetrics::scores_calculated, py::int_(0))
      .field("confidence_assessed", &R::EvaluationMetrics::confidence_assessed, py::bool_(false))
      .field("recommendations_generated", &R::EvaluationMetrics::recommendations_generated, py::int_(0))
      .field("resource_usage", &R::EvaluationMetrics::resource_usage, qo::py::Factory([cls = py::object(m.attr("ResourceUsage"))] { return cls(); }))
      .field("metadata", &R::EvaluationMetrics::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationMetrics"), 0);
  qo::py::Record<R::EvaluationRequest>(m, "EvaluationRequest", "One evaluation asked of the runtime.")
      .field("execution_id", &R::EvaluationRequest::execution_id, empty)
      .field("execution_result", &R::EvaluationRequest::execution_result, qo::py::Factory([cls = py::object(m.attr("ExecutionResult"))] { return cls(); }))
      .field("evaluation_type", &R::EvaluationRequest::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("objective", &R::EvaluationRequest::objective, qo::py::kNone)
      .field("metrics", &R::EvaluationRequest::metrics, qo::py::kNone)
      .field("strategy", &R::EvaluationRequest::strategy, qo::py::kNone)
      .field("policies", &R::EvaluationRequest::policies, qo::py::kNone)
      .field("timeout", &R::EvaluationRequest::timeout, py::float_(30.0))
      .field("metadata", &R::EvaluationRequest::metadata, qo::py::kNone);
  qo::py::SetRecordSignature(m.attr("EvaluationRequest"), 0);
  qo::py::Record<R::EvaluationResult>(m, "EvaluationResult", "The outcome of one evaluation.")
      .field("evaluation_id", &R::EvaluationResult::evaluation_id, empty)
      .field("execution_id", &R::EvaluationResult::execution_id, empty)
      .field("evaluation_type", &R::EvaluationResult::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("status", &R::EvaluationResult::status, member(ImportName::kEvaluationStatus, "PENDING"))
      .field("scores", &R::EvaluationResult::scores, qo::py::kNewDict)
      .field("overall_score", &R::EvaluationResult::overall_score, py::float_(0.0))
      .field("confidence", &R::EvaluationResult::confidence, py::float_(0.0))
      .field("quality_assessment", &R::EvaluationResult::quality_assessment, qo::py::Factory([cls = py::object(m.attr("QualityAssessment"))] { return cls(); }))
      .field("recommendations", &R::EvaluationResult::recommendations, qo::py::kNewList)
      .field("metrics", &R::EvaluationResult::metrics, qo::py::Factory([cls = py::object(m.attr("EvaluationMetrics"))] { return cls(); }))
      .field("report", &R::EvaluationResult::report, qo::py::Factory([cls = py::object(m.attr("EvaluationReport"))] { return cls(); }))
      .field("metadata", &R::EvaluationResult::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationResult"), 0);
  qo::py::Record<R::EvaluationChunk>(m, "EvaluationChunk", "One item of a streamed evaluation.")
      .field("event_type", &R::EvaluationChunk::event_type, empty)
      .field("evaluation_id", &R::EvaluationChunk::evaluation_id, empty)
      .field("status", &R::EvaluationChunk::status, qo::py::kNone)
      .field("score", &R::EvaluationChunk::score, qo::py::kNone)
      .field("recommendation", &R::EvaluationChunk::recommendation, qo::py::kNone)
      .field("summary", &R::EvaluationChunk::summary, qo::py::kNone)
      .field("metadata", &R::EvaluationChunk::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationChunk"), 0);
}

}  // namespace qo::modules

namespace qo::mod::runtime::evaluation::types::models {
namespace {

void EnsureBound() {
  static bool bound = false;
  if (!bound) {
    py::module_::import("quarlo.runtime.evaluation.types.models");
    bound = true;
  }
}


}  // namespace

py::object NewQualityAssessment(py::object category, double score, double threshold, py::object reasoning) {
  EnsureBound();
  return qo::py::NewInstance(QualityAssessment{py::str(""), std::move(category), py::float_(score),
                                               py::float_(threshold), std::move(reasoning), py::list(), py::list(),
                                               py::dict()});
}

py::object NewMetrics(double duration_ms, Py_ssize_t evaluators_run, Py_ssize_t scores_calculated) {
  EnsureBound();
  py::object usage = qo::py::NewInstance(ResourceUsage{py::int_(0), py::float_(0.0), py::float_(0.0)});
  return qo::py::NewInstance(EvaluationMetrics{py::float_(duration_ms), py::int_(evaluators_run),
                                               py::int_(scores_calculated), py::bool_(false), py::int_(0),
                                               std::move(usage), py::dict()});
}

py::object NewResult(py::object execution_id, py::object evaluation_type, py::object status, py::object scores,
                     double overall, py::object assessment, py::object metrics) {
  EnsureBound();
  static py::handle average = qo::py::Imported(qo::py::ImportName::kEvaluationQualityCategoryAVERAGE);
  py::object report = qo::py::NewInstance(
      EvaluationReport{py::str(""), py::str(""), py::dict(),
                       NewQualityAssessment(py::reinterpret_borrow<py::object>(average), 0.0, 0.5, py::str("")),
                       py::float_(0.0), py::list(), py::dict()});
  if (!assessment) assessment = NewQualityAssessment(py::reinterpret_borrow<py::object>(average), 0.0, 0.5, py::str(""));
  if (!metrics) metrics = NewMetrics(0.0, 0, 0);
  if (!scores) scores = py::dict();
  return qo::py::NewInstance(EvaluationResult{py::str(""), std::move(execution_id), std::move(evaluation_type),
                                              std::move(status), std::move(scores), py::float_(overall),
                                              py::float_(0.0), std::move(assessment), py::list(), std::move(metrics),
                                              std::move(report), py::dict()});
}

py::object NewContext(py::object execution_id, py::object execution_result, py::object evaluation_type,
                      py::object objective, py::object response_context, py::object knowledge_context) {
  EnsureBound();
  py::none none;
  return qo::py::NewInstance(EvaluationContext{std::move(execution_id), std::move(execution_result),
                                               std::move(evaluation_type), std::move(objective), none, none,
                                               std::move(response_context), none, none, std::move(knowledge_context),
                                               none, py::dict()});
}

py::object NewResponseContext(py::object content) {
  EnsureBound();
  return qo::py::NewInstance(ResponseContext{py::str(""), std::move(content), py::float_(0.0), py::dict()});
}

py::object NewKnowledgeContext(py::object results) {
  EnsureBound();
  return qo::py::NewInstance(KnowledgeContext{py::list(), std::move(results), py::dict()});
}

py::object NewScore(py::object score_id, py::object metric_name, py::object score, py::object weight,
                    py::object normalized, py::object confidence, py::object reasoning, py::object metadata) {
  EnsureBound();
  return qo::py::NewInstance(EvaluationScore{std::move(score_id), std::move(metric_name), std::move(score),
                                             std::move(weight), std::move(normalized), std::move(confidence),
                                             std::move(reasoning), std::move(metadata)});
}

}  // namespace qo::mod::runtime::evaluation::types::models
