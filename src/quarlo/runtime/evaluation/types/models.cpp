// quarlo.runtime.evaluation.types.models: the records of the evaluation framework. Plain mutable
// value records in the manner of dataclasses: every field has a default (a fresh container or
// record per instance), construction by position or name stores every value unchanged, equality
// compares all fields in order, no hash, the dataclass repr.
#include "quarlo/runtime/evaluation/types/models.hpp"
#include "quarlo/time_checks.hpp"

#include "bridge/names.hpp"

// (the structs are in models.hpp)


namespace qo::modules {

// Binds the evaluation records as Python classes and gives C++ code functions that build some of
// them directly. The first part lists, per record, the field names, the C++ members behind them
// and the defaults. Its order matters, because a record that holds another one by default captures
// that class from the module and so has to come after it. The New functions further down fill the
// structs by position and don't consult those defaults, so a default or field order changed in one
// place has to be carried over to the other. Each of them first makes sure that this module has
// been imported.
void BindRuntimeEvaluationTypesModels(py::module_& m) {
  namespace models = qo::mod::runtime::evaluation::types::models;
  m.doc() = "The records of the evaluation framework: the context of a run, its scores, and the request and\n"
            "outcome records of an evaluation.";
  // The enums module has to be loaded before the first use of member(), which reads enumeration
  // members to use as defaults.
  qo::py::ImportModule("quarlo.runtime.evaluation.types.enums");
  using qo::py::ImportName;
  // Converting to py::object does the attribute lookup at once and holds a reference to the
  // member. An unknown member name therefore fails here, during import, and not when a record is
  // first built.
  auto member = [](ImportName cls, const char* name) { return py::object(qo::py::Imported(cls).attr(name)); };
  // One string object serves as the default of many fields. Sharing it is harmless because Python
  // strings can't be changed, which isn't true of the dict and list defaults.
  py::str empty("");
  // Bound ahead of EvaluationMetrics, whose resource_usage default calls this class.
  qo::py::Record<models::ResourceUsage>(m, "ResourceUsage", "Resources one evaluation consumed.")
      .field("tokens", &models::ResourceUsage::tokens, py::int_(0))
      .field("cost", &models::ResourceUsage::cost, py::float_(0.0))
      .field("duration_ms", &models::ResourceUsage::duration_ms, py::float_(0.0));
  // Finds the class by name on the module, so it has to follow the Record chain that put it there.
  // The same holds for the call after each record below.
  qo::py::SetRecordSignature(m.attr("ResourceUsage"), 0);
  // success starts as true and error as None, so an instance built without arguments describes a
  // successful run. Code that reports a failure has to set both fields itself. EvaluationContext
  // and EvaluationRequest capture this class and must be bound later.
  qo::py::Record<models::ExecutionResult>(m, "ExecutionResult", "The outcome of the run being evaluated. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("output", &models::ExecutionResult::output, qo::py::kNewDict)
      .field("success", &models::ExecutionResult::success, py::bool_(true))
      .field("error", &models::ExecutionResult::error, qo::py::kNone)
      .field("duration_ms", &models::ExecutionResult::duration_ms, py::float_(0.0))
      .field("metadata", &models::ExecutionResult::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ExecutionResult"), 0);
  // The text fields start empty and not as None, so code that looks for an unset id has to test
  // for an empty string. goal_status is free text and isn't tied to an enumeration.
  qo::py::Record<models::GoalContext>(m, "GoalContext", "The goal the run pursued.")
      .field("goal_id", &models::GoalContext::goal_id, empty)
      .field("goal_description", &models::GoalContext::goal_description, empty)
      .field("goal_status", &models::GoalContext::goal_status, empty)
      .field("goal_metrics", &models::GoalContext::goal_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("GoalContext"), 0);
  qo::py::Record<models::AgentContext>(m, "AgentContext", "The agent that performed the run.")
      .field("agent_id", &models::AgentContext::agent_id, empty)
      .field("agent_type", &models::AgentContext::agent_type, empty)
      .field("agent_config", &models::AgentContext::agent_config, qo::py::kNewDict)
      .field("agent_metrics", &models::AgentContext::agent_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("AgentContext"), 0);
  // A response_quality of 0.0 can mean a very poor answer or one that was never rated; the record
  // doesn't distinguish them. NewResponseContext fills this struct by position.
  qo::py::Record<models::ResponseContext>(m, "ResponseContext", "The answer the run produced.")
      .field("response_id", &models::ResponseContext::response_id, empty)
      .field("response_content", &models::ResponseContext::response_content, empty)
      .field("response_quality", &models::ResponseContext::response_quality, py::float_(0.0))
      .field("response_metrics", &models::ResponseContext::response_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ResponseContext"), 0);
  // Has the same shape as ResponseContext, with the same double meaning of a quality of 0.0.
  qo::py::Record<models::PlanContext>(m, "PlanContext", "The plan the run made.")
      .field("plan_id", &models::PlanContext::plan_id, empty)
      .field("plan_content", &models::PlanContext::plan_content, empty)
      .field("plan_quality", &models::PlanContext::plan_quality, py::float_(0.0))
      .field("plan_metrics", &models::PlanContext::plan_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("PlanContext"), 0);
  // Calls and results are two separate lists. The record doesn't pair them or check that their
  // lengths agree, so code that matches them by index relies on whoever filled them.
  qo::py::Record<models::ToolContext>(m, "ToolContext", "The tool calls of the run.")
      .field("tool_calls", &models::ToolContext::tool_calls, qo::py::kNewList)
      .field("tool_results", &models::ToolContext::tool_results, qo::py::kNewList)
      .field("tool_metrics", &models::ToolContext::tool_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ToolContext"), 0);
  // NewKnowledgeContext sets only knowledge_results, so a context built that way can hold results
  // without any queries.
  qo::py::Record<models::KnowledgeContext>(m, "KnowledgeContext", "The knowledge retrieval of the run.")
      .field("knowledge_queries", &models::KnowledgeContext::knowledge_queries, qo::py::kNewList)
      .field("knowledge_results", &models::KnowledgeContext::knowledge_results, qo::py::kNewList)
      .field("knowledge_metrics", &models::KnowledgeContext::knowledge_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("KnowledgeContext"), 0);
  qo::py::Record<models::MemoryContext>(m, "MemoryContext", "The memory operations of the run.")
      .field("memory_operations", &models::MemoryContext::memory_operations, qo::py::kNewList)
      .field("memory_results", &models::MemoryContext::memory_results, qo::py::kNewList)
      .field("memory_metrics", &models::MemoryContext::memory_metrics, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("MemoryContext"), 0);
  // priority is a plain number here, 0.5 by default and without a range check, while the priority
  // of a recommendation is an enumeration member.
  qo::py::Record<models::EvaluationObjective>(m, "EvaluationObjective", "What the run was meant to achieve.")
      .field("objective_id", &models::EvaluationObjective::objective_id, empty)
      .field("description", &models::EvaluationObjective::description, empty)
      .field("success_criteria", &models::EvaluationObjective::success_criteria, qo::py::kNewList)
      .field("priority", &models::EvaluationObjective::priority, py::float_(0.5))
      .field("metadata", &models::EvaluationObjective::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationObjective"), 0);
  // A threshold of None means that none was set, which keeps it apart from a real threshold of
  // 0.0. The default weight of 1.0 leaves a score unchanged when multiplied by it.
  qo::py::Record<models::EvaluationMetric>(m, "EvaluationMetric", "A metric that a request asks for.")
      .field("metric_id", &models::EvaluationMetric::metric_id, empty)
      .field("metric_name", &models::EvaluationMetric::metric_name, empty)
      .field("metric_type", &models::EvaluationMetric::metric_type, member(ImportName::kEvaluationMetricType, "CUSTOM"))
      .field("weight", &models::EvaluationMetric::weight, py::float_(1.0))
      .field("threshold", &models::EvaluationMetric::threshold, qo::py::kNone)
      .field("metadata", &models::EvaluationMetric::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationMetric"), 0);
  // The two policy fields start as None, so a reader has to handle a missing choice as well as the
  // enumeration members.
  qo::py::Record<models::EvaluationPolicies>(m, "EvaluationPolicies", "The limits and preferences under which evaluations run.")
      .field("score_threshold", &models::EvaluationPolicies::score_threshold, py::float_(0.5))
      .field("confidence_threshold", &models::EvaluationPolicies::confidence_threshold, py::float_(0.7))
      .field("retry_recommendation", &models::EvaluationPolicies::retry_recommendation, py::bool_(true))
      .field("escalation_policy", &models::EvaluationPolicies::escalation_policy, qo::py::kNone)
      .field("human_review_policy", &models::EvaluationPolicies::human_review_policy, qo::py::kNone)
      .field("max_evaluations", &models::EvaluationPolicies::max_evaluations, py::int_(10))
      .field("timeout", &models::EvaluationPolicies::timeout, py::float_(30.0));
  qo::py::SetRecordSignature(m.attr("EvaluationPolicies"), 0);
  // Attaches a check to the class just bound, which is found by its name on the module. It covers
  // timeout and max_evaluations only; the two thresholds are stored without a check.
  qo::mod::time_checks::CheckTimesAfterInit<models::EvaluationPolicies>(m, "EvaluationPolicies", [](const models::EvaluationPolicies& r) {
    // The result is dropped because the call is made for its check alone. The record is const
    // here, so the field keeps the object the caller passed, whatever its numeric type.
    qo::py::ReadTime(r.timeout, "EvaluationPolicies timeout", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_evaluations, "EvaluationPolicies max_evaluations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // The optional parts default to None, so an evaluator has to test a part before reading from it.
  // execution_result is different: its factory calls ExecutionResult anew for every instance that
  // needs the default, because a shared mutable record would carry changes from one context to
  // another. The factory holds the class captured at import time, so replacing the module
  // attribute later doesn't affect it.
  qo::py::Record<models::EvaluationContext>(m, "EvaluationContext", "Everything one evaluation sees: the single argument of every evaluator and metric.")
      .field("execution_id", &models::EvaluationContext::execution_id, empty)
      .field("execution_result", &models::EvaluationContext::execution_result, qo::py::Factory([cls = py::object(m.attr("ExecutionResult"))] { return cls(); }))
      .field("evaluation_type", &models::EvaluationContext::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("objective", &models::EvaluationContext::objective, qo::py::kNone)
      .field("goal_context", &models::EvaluationContext::goal_context, qo::py::kNone)
      .field("agent_context", &models::EvaluationContext::agent_context, qo::py::kNone)
      .field("response_context", &models::EvaluationContext::response_context, qo::py::kNone)
      .field("plan_context", &models::EvaluationContext::plan_context, qo::py::kNone)
      .field("tool_context", &models::EvaluationContext::tool_context, qo::py::kNone)
      .field("knowledge_context", &models::EvaluationContext::knowledge_context, qo::py::kNone)
      .field("memory_context", &models::EvaluationContext::memory_context, qo::py::kNone)
      .field("metadata", &models::EvaluationContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationContext"), 0);
  // score, weight and normalized_score are independent fields, and the record never derives one
  // from the others. Building it with only score 0.8 and weight 0.5 leaves normalized_score at
  // 0.0, so whoever fills the record has to supply the product.
  qo::py::Record<models::EvaluationScore>(m, "EvaluationScore", "One scored criterion.")
      .field("score_id", &models::EvaluationScore::score_id, empty)
      .field("metric_name", &models::EvaluationScore::metric_name, empty)
      .field("score", &models::EvaluationScore::score, py::float_(0.0))
      .field("weight", &models::EvaluationScore::weight, py::float_(1.0))
      .field("normalized_score", &models::EvaluationScore::normalized_score, py::float_(0.0))
      .field("confidence", &models::EvaluationScore::confidence, py::float_(0.0))
      .field("reasoning", &models::EvaluationScore::reasoning, empty)
      .field("metadata", &models::EvaluationScore::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationScore"), 0);
  // The default category is a fixed AVERAGE and isn't worked out from the numbers: a default
  // instance pairs it with a score of 0.0 and a threshold of 0.5. EvaluationReport and
  // EvaluationResult capture this class, so it has to be bound before them.
  qo::py::Record<models::QualityAssessment>(m, "QualityAssessment", "The verdict on an evaluation's overall score.")
      .field("assessment_id", &models::QualityAssessment::assessment_id, empty)
      .field("quality_category", &models::QualityAssessment::quality_category, member(ImportName::kEvaluationQualityCategory, "AVERAGE"))
      .field("quality_score", &models::QualityAssessment::quality_score, py::float_(0.0))
      .field("threshold", &models::QualityAssessment::threshold, py::float_(0.5))
      .field("reasoning", &models::QualityAssessment::reasoning, empty)
      .field("strengths", &models::QualityAssessment::strengths, qo::py::kNewList)
      .field("weaknesses", &models::QualityAssessment::weaknesses, qo::py::kNewList)
      .field("metadata", &models::QualityAssessment::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("QualityAssessment"), 0);
  // estimated_impact is stored without a range check, and its default of 0.0 looks the same as an
  // estimate of no impact.
  qo::py::Record<models::EvaluationRecommendation>(m, "EvaluationRecommendation", "One piece of advice drawn from an evaluation.")
      .field("recommendation_id", &models::EvaluationRecommendation::recommendation_id, empty)
      .field("recommendation_type", &models::EvaluationRecommendation::recommendation_type, member(ImportName::kEvaluationRecommendationType, "IMPROVE"))
      .field("priority", &models::EvaluationRecommendation::priority, member(ImportName::kEvaluationRecommendationPriority, "MEDIUM"))
      .field("description", &models::EvaluationRecommendation::description, empty)
      .field("rationale", &models::EvaluationRecommendation::rationale, empty)
      .field("estimated_impact", &models::EvaluationRecommendation::estimated_impact, py::float_(0.0))
      .field("metadata", &models::EvaluationRecommendation::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationRecommendation"), 0);
  // Each report built without an assessment gets its own new QualityAssessment. The later binding
  // of EvaluationResult depends on this class in turn.
  qo::py::Record<models::EvaluationReport>(m, "EvaluationReport", "A summary of one evaluation. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("report_id", &models::EvaluationReport::report_id, empty)
      .field("summary", &models::EvaluationReport::summary, empty)
      .field("score_breakdown", &models::EvaluationReport::score_breakdown, qo::py::kNewDict)
      .field("quality_assessment", &models::EvaluationReport::quality_assessment, qo::py::Factory([cls = py::object(m.attr("QualityAssessment"))] { return cls(); }))
      .field("confidence", &models::EvaluationReport::confidence, py::float_(0.0))
      .field("recommendations", &models::EvaluationReport::recommendations, qo::py::kNewList)
      .field("metadata", &models::EvaluationReport::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationReport"), 0);
  // The counters are plain values that the record doesn't keep up to date; the code that runs the
  // evaluation has to write them. resource_usage gets a new ResourceUsage for each instance.
  qo::py::Record<models::EvaluationMetrics>(m, "EvaluationMetrics", "The run statistics of one evaluation.")
      .field("duration_ms", &models::EvaluationMetrics::duration_ms, py::float_(0.0))
      .field("evaluators_run", &models::EvaluationMetrics::evaluators_run, py::int_(0))
      .field("scores_calculated", &models::EvaluationMetrics::scores_calculated, py::int_(0))
      .field("confidence_assessed", &models::EvaluationMetrics::confidence_assessed, py::bool_(false))
      .field("recommendations_generated", &models::EvaluationMetrics::recommendations_generated, py::int_(0))
      .field("resource_usage", &models::EvaluationMetrics::resource_usage, qo::py::Factory([cls = py::object(m.attr("ResourceUsage"))] { return cls(); }))
      .field("metadata", &models::EvaluationMetrics::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationMetrics"), 0);
  // Unlike in EvaluationContext, metadata defaults to None and not to a new dict, so code that
  // copies it into a context has to deal with None. The timeout has the same default as the one in
  // EvaluationPolicies, but nothing in the records links the two: changing one leaves the other at
  // 30.0.
  qo::py::Record<models::EvaluationRequest>(m, "EvaluationRequest", "One evaluation asked of the runtime.")
      .field("execution_id", &models::EvaluationRequest::execution_id, empty)
      .field("execution_result", &models::EvaluationRequest::execution_result, qo::py::Factory([cls = py::object(m.attr("ExecutionResult"))] { return cls(); }))
      .field("evaluation_type", &models::EvaluationRequest::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("objective", &models::EvaluationRequest::objective, qo::py::kNone)
      .field("metrics", &models::EvaluationRequest::metrics, qo::py::kNone)
      .field("strategy", &models::EvaluationRequest::strategy, qo::py::kNone)
      .field("policies", &models::EvaluationRequest::policies, qo::py::kNone)
      .field("timeout", &models::EvaluationRequest::timeout, py::float_(30.0))
      .field("metadata", &models::EvaluationRequest::metadata, qo::py::kNone);
  qo::py::SetRecordSignature(m.attr("EvaluationRequest"), 0);
  // Only timeout is checked. A policies object inside the request isn't looked at here, since it
  // had its own check when it was built.
  qo::mod::time_checks::CheckTimesAfterInit<models::EvaluationRequest>(m, "EvaluationRequest", [](const models::EvaluationRequest& r) {
    qo::py::ReadTime(r.timeout, "EvaluationRequest timeout", qo::py::kKeptAsGiven);
  });
  // Three defaults are records made by factories, which is why this binding comes after
  // QualityAssessment, EvaluationMetrics and EvaluationReport. A default result holds two separate
  // assessments, its own and the one inside its report, so a change to one doesn't show in the
  // other.
  qo::py::Record<models::EvaluationResult>(m, "EvaluationResult", "The outcome of one evaluation. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("evaluation_id", &models::EvaluationResult::evaluation_id, empty)
      .field("execution_id", &models::EvaluationResult::execution_id, empty)
      .field("evaluation_type", &models::EvaluationResult::evaluation_type, member(ImportName::kEvaluationType, "AUTOMATIC"))
      .field("status", &models::EvaluationResult::status, member(ImportName::kEvaluationStatus, "PENDING"))
      .field("scores", &models::EvaluationResult::scores, qo::py::kNewDict)
      .field("overall_score", &models::EvaluationResult::overall_score, py::float_(0.0))
      .field("confidence", &models::EvaluationResult::confidence, py::float_(0.0))
      .field("quality_assessment", &models::EvaluationResult::quality_assessment, qo::py::Factory([cls = py::object(m.attr("QualityAssessment"))] { return cls(); }))
      .field("recommendations", &models::EvaluationResult::recommendations, qo::py::kNewList)
      .field("metrics", &models::EvaluationResult::metrics, qo::py::Factory([cls = py::object(m.attr("EvaluationMetrics"))] { return cls(); }))
      .field("report", &models::EvaluationResult::report, qo::py::Factory([cls = py::object(m.attr("EvaluationReport"))] { return cls(); }))
      .field("metadata", &models::EvaluationResult::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationResult"), 0);
  // status, score, recommendation and summary default to None, so a consumer can tell which parts
  // an item carries. In particular status isn't preset to PENDING, as it is in EvaluationResult.
  qo::py::Record<models::EvaluationChunk>(m, "EvaluationChunk", "One item of a streamed evaluation.")
      .field("event_type", &models::EvaluationChunk::event_type, empty)
      .field("evaluation_id", &models::EvaluationChunk::evaluation_id, empty)
      .field("status", &models::EvaluationChunk::status, qo::py::kNone)
      .field("score", &models::EvaluationChunk::score, qo::py::kNone)
      .field("recommendation", &models::EvaluationChunk::recommendation, qo::py::kNone)
      .field("summary", &models::EvaluationChunk::summary, qo::py::kNone)
      .field("metadata", &models::EvaluationChunk::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("EvaluationChunk"), 0);
}

}  // namespace qo::modules

namespace qo::mod::runtime::evaluation::types::models {
namespace {

// Makes the Python classes available before C++ code creates instances of them, since that code
// can run before any Python code has imported the module. After the first success a call costs one
// test of the flag.
void EnsureBound() {
  static bool bound = false;
  if (!bound) {
    qo::py::ImportModule("quarlo.runtime.evaluation.types.models");
    // Set only after the import returned. If the import throws, the flag stays false and the next
    // call tries again.
    bound = true;
  }
}


}  // namespace

// Fills the struct by position, so the values must stay in the order of its fields: id, category,
// score, threshold, reasoning, then the three containers. The id is left empty, and the category
// is taken as given without being compared with score and threshold.
py::object NewQualityAssessment(py::object category, double score, double threshold, py::object reasoning) {
  EnsureBound();
  return qo::py::NewInstance(QualityAssessment{py::str(""), std::move(category), py::float_(score),
                                               py::float_(threshold), std::move(reasoning), {}, {}, {}});
}

// Takes the three figures known at the end of a run. confidence_assessed,
// recommendations_generated and the resource usage start at false and zero, so a caller that has
// those values must set them on the returned record.
py::object NewMetrics(double duration_ms, Py_ssize_t evaluators_run, Py_ssize_t scores_calculated) {
  EnsureBound();
  // A new usage record is made on each call, as the Python default does, so two metrics records
  // never share one.
  py::object usage = qo::py::NewInstance(ResourceUsage{py::int_(0), py::float_(0.0), py::float_(0.0)});
  return qo::py::NewInstance(EvaluationMetrics{py::float_(duration_ms), py::int_(evaluators_run),
                                               py::int_(scores_calculated), py::bool_(false), py::int_(0),
                                               std::move(usage), {}});
}

// Builds a complete result with an empty evaluation_id and a confidence of 0.0, neither of which
// can be passed in. A null assessment or metrics object asks for a default one; the report is
// always a blank one made here.
py::object NewResult(py::object execution_id, py::object evaluation_type, py::object status, py::object scores,
                     double overall, py::object assessment, py::object metrics) {
  EnsureBound();
  // This is a borrowed handle, while NewQualityAssessment consumes the object it's given. Each use
  // below therefore takes its own reference with reinterpret_borrow.
  py::handle average = qo::py::Imported(qo::py::ImportName::kEvaluationQualityCategoryAVERAGE);
  // The report gets an assessment of its own, even when the caller passed one for the result. The
  // numbers 0.0 and 0.5 repeat the defaults of the QualityAssessment binding and have to change
  // together with them.
  py::object report = qo::py::NewInstance(
      EvaluationReport{py::str(""), py::str(""), {},
                       NewQualityAssessment(py::reinterpret_borrow<py::object>(average), 0.0, 0.5, py::str("")),
                       py::float_(0.0), {}, {}});
  // Tests for a null handle, not for Python's None: a py::none() passed in counts as present and
  // is stored as it is. The same applies to metrics on the next line.
  if (!assessment) assessment = NewQualityAssessment(py::reinterpret_borrow<py::object>(average), 0.0, 0.5, py::str(""));
  if (!metrics) metrics = NewMetrics(0.0, 0, 0);
  // The arguments are moved into the struct and are empty afterwards, so anything that still needs
  // them has to come before this statement.
  return qo::py::NewInstance(EvaluationResult{py::str(""), std::move(execution_id), std::move(evaluation_type),
                                              std::move(status), std::move(scores), py::float_(overall),
                                              py::float_(0.0), std::move(assessment), {}, std::move(metrics),
                                              std::move(report), {}});
}

// Covers the parts that its parameters name; the goal, agent, plan, tool and memory contexts are
// set to None. An optional part that the caller doesn't have should be passed as None too, since
// the arguments go into the struct without a null test.
py::object NewContext(py::object execution_id, py::object execution_result, py::object evaluation_type,
                      py::object objective, py::object response_context, py::object knowledge_context) {
  EnsureBound();
  py::none none;
  // Position alone decides which field a value lands in, and most of them share one type, so the
  // compiler wouldn't notice two swapped entries. The order is id, result, type, objective, goal,
  // agent, response, plan, tool, knowledge, memory, metadata.
  return qo::py::NewInstance(EvaluationContext{std::move(execution_id), std::move(execution_result),
                                               std::move(evaluation_type), std::move(objective), none, none,
                                               std::move(response_context), none, none, std::move(knowledge_context),
                                               none, {}});
}

// Only the content is supplied. The id stays empty and response_quality 0.0, which here means that
// the answer hasn't been rated.
py::object NewResponseContext(py::object content) {
  EnsureBound();
  return qo::py::NewInstance(ResponseContext{py::str(""), std::move(content), py::float_(0.0), {}});
}

py::object NewKnowledgeContext(py::object results) {
  EnsureBound();
  // Starts from a default-constructed struct and sets a single field by name, so unlike the
  // positional initializers this function doesn't depend on the field order.
  KnowledgeContext context;
  context.knowledge_results.Set(results);
  // The struct is moved into the new Python object, so the local one must not be used after this
  // line.
  return qo::py::NewInstance(std::move(context));
}

// Passes all eight values through as Python objects, without converting or checking them.
// normalized isn't computed from score and weight: for a score of 0.5 and a weight of 2.0, the
// caller has to pass 1.0 itself. Since the parameters have the same type, a call with two of them
// swapped still compiles.
py::object NewScore(py::object score_id, py::object metric_name, py::object score, py::object weight,
                    py::object normalized, py::object confidence, py::object reasoning, py::object metadata) {
  EnsureBound();
  return qo::py::NewInstance(EvaluationScore{std::move(score_id), std::move(metric_name), std::move(score),
                                             std::move(weight), std::move(normalized), std::move(confidence),
                                             std::move(reasoning), std::move(metadata)});
}

}  // namespace qo::mod::runtime::evaluation::types::models
