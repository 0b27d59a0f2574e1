// quarlo.runtime.reflection.types.models: the seventeen records of heuristic reflection. Plain
// mutable value records in the manner of dataclasses: a fresh container or record per default,
// construction by position or name stores every value unchanged, equality compares all fields in
// order, no hash, the dataclass repr, and assignment only to declared fields.
#include "quarlo/runtime/reflection/types/models.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindRuntimeReflectionTypesModels(py::module_& m) {
  namespace R = qo::mod::runtime::reflection::types::models;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  m.doc() = "The records of heuristic reflection: the run reflected on, the request, the analysis results,\n"
            "issues and proposals, and the outcome of a reflection.";
  py::module_::import("quarlo.runtime.reflection.types.enums");
  using qo::py::ImportName;
  auto member = [](ImportName cls, const char* name) { return py::object(qo::py::Imported(cls).attr(name)); };
  py::object self_type = member(ImportName::kReflectionType, "SELF");
  py::str empty("");
  auto fresh = [&m](const char* cls) { return qo::py::Factory([c = py::object(m.attr(cls))] { return c(); }); };

  qo::py::Record<R::ResourceUsage>(m, "ResourceUsage", "Resources consumed by one reflection.")
      .field("tokens", &R::ResourceUsage::tokens, py::int_(0))
      .field("cost", &R::ResourceUsage::cost, py::float_(0.0))
      .field("duration_ms", &R::ResourceUsage::duration_ms, py::float_(0.0));
  qo::py::SetRecordSignature(m.attr("ResourceUsage"), 0);
  qo::py::Record<R::ReflectionMetrics>(m, "ReflectionMetrics", "Measurements of one reflection.")
      .field("duration_ms", &R::ReflectionMetrics::duration_ms, py::float_(0.0))
      .field("analyzers_run", &R::ReflectionMetrics::analyzers_run, py::int_(0))
      .field("issues_found", &R::ReflectionMetrics::issues_found, py::int_(0))
      .field("improvements_generated", &R::ReflectionMetrics::improvements_generated, py::int_(0))
      .field("confidence_before", &R::ReflectionMetrics::confidence_before, py::float_(1.0))
      .field("confidence_after", &R::ReflectionMetrics::confidence_after, py::float_(1.0))
      .field("resource_usage", &R::ReflectionMetrics::resource_usage, fresh("ResourceUsage"))
      .field("metadata", &R::ReflectionMetrics::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionMetrics"), 0);
  qo::py::Record<R::TriggerRule>(m, "TriggerRule", "A rule that admits reflections of one type.")
      .field("event", &R::TriggerRule::event)
      .field("reflection_type", &R::TriggerRule::reflection_type)
      .field("condition", &R::TriggerRule::condition, empty)
      .field("enabled", &R::TriggerRule::enabled, py::bool_(true));
  qo::py::SetRecordSignature(m.attr("TriggerRule"), 2);
  qo::py::Record<R::ReflectionPolicies>(m, "ReflectionPolicies", "The policy settings of the reflection runtime.")
      .field("max_reflections", &R::ReflectionPolicies::max_reflections, py::int_(10))
      .field("budget_tokens", &R::ReflectionPolicies::budget_tokens, py::int_(10000))
      .field("budget_cost", &R::ReflectionPolicies::budget_cost, py::float_(0.1))
      .field("timeout", &R::ReflectionPolicies::timeout, py::float_(30.0))
      .field("trigger_rules", &R::ReflectionPolicies::trigger_rules, kNewList)
      .field("threshold", &R::ReflectionPolicies::threshold, py::float_(0.5))
      .field("selective", &R::ReflectionPolicies::selective, py::bool_(false))
      .field("focus_areas", &R::ReflectionPolicies::focus_areas, kNewList);
  qo::py::SetRecordSignature(m.attr("ReflectionPolicies"), 0);
  qo::py::Record<R::GoalContext>(m, "GoalContext", "The goal of the run reflected on.")
      .field("goal_id", &R::GoalContext::goal_id, empty)
      .field("goal_description", &R::GoalContext::goal_description, empty)
      .field("goal_status", &R::GoalContext::goal_status, empty)
      .field("goal_metrics", &R::GoalContext::goal_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("GoalContext"), 0);
  qo::py::Record<R::AgentContext>(m, "AgentContext", "The agent that performed the run.")
      .field("agent_id", &R::AgentContext::agent_id, empty)
      .field("agent_type", &R::AgentContext::agent_type, empty)
      .field("agent_config", &R::AgentContext::agent_config, kNewDict)
      .field("agent_metrics", &R::AgentContext::agent_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("AgentContext"), 0);
  qo::py::Record<R::ToolContext>(m, "ToolContext", "The tool calls of the run.")
      .field("tool_calls", &R::ToolContext::tool_calls, kNewList)
      .field("tool_results", &R::ToolContext::tool_results, kNewList)
      .field("tool_metrics", &R::ToolContext::tool_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("ToolContext"), 0);
  qo::py::Record<R::KnowledgeContext>(m, "KnowledgeContext", "The knowledge lookups of the run.")
      .field("knowledge_queries", &R::KnowledgeContext::knowledge_queries, kNewList)
      .field("knowledge_results", &R::KnowledgeContext::knowledge_results, kNewList)
      .field("knowledge_metrics", &R::KnowledgeContext::knowledge_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("KnowledgeContext"), 0);
  qo::py::Record<R::MemoryContext>(m, "MemoryContext", "The memory operations of the run.")
      .field("memory_operations", &R::MemoryContext::memory_operations, kNewList)
      .field("memory_results", &R::MemoryContext::memory_results, kNewList)
      .field("memory_metrics", &R::MemoryContext::memory_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("MemoryContext"), 0);
  qo::py::Record<R::ExecutionResult>(m, "ExecutionResult", "The outcome of the run reflected on.")
      .field("output", &R::ExecutionResult::output, kNewDict)
      .field("success", &R::ExecutionResult::success, py::bool_(true))
      .field("error", &R::ExecutionResult::error, kNone)
      .field("duration_ms", &R::ExecutionResult::duration_ms, py::float_(0.0))
      .field("metadata", &R::ExecutionResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ExecutionResult"), 0);
  qo::py::Record<R::ReflectionContext>(m, "ReflectionContext", "Everything the analysis sees of one run.")
      .field("execution_id", &R::ReflectionContext::execution_id, empty)
      .field("execution_result", &R::ReflectionContext::execution_result, fresh("ExecutionResult"))
      .field("reflection_type", &R::ReflectionContext::reflection_type, self_type)
      .field("goal_context", &R::ReflectionContext::goal_context, kNone)
      .field("agent_context", &R::ReflectionContext::agent_context, kNone)
      .field("tool_context", &R::ReflectionContext::tool_context, kNone)
      .field("knowledge_context", &R::ReflectionContext::knowledge_context, kNone)
      .field("memory_context", &R::ReflectionContext::memory_context, kNone)
      .field("metadata", &R::ReflectionContext::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionContext"), 0);
  qo::py::Record<R::AnalysisResult>(m, "AnalysisResult", "What one analyzer reports.")
      .field("analyzer_name", &R::AnalysisResult::analyzer_name)
      .field("reflection_type", &R::AnalysisResult::reflection_type)
      .field("findings", &R::AnalysisResult::findings, kNewList)
      .field("issues_found", &R::AnalysisResult::issues_found, py::int_(0))
      .field("score", &R::AnalysisResult::score, py::float_(0.0))
      .field("metadata", &R::AnalysisResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("AnalysisResult"), 2);
  qo::py::Record<R::ReflectionIssue>(m, "ReflectionIssue", "One detected problem.")
      .field("issue_id", &R::ReflectionIssue::issue_id, empty)
      .field("issue_type", &R::ReflectionIssue::issue_type, member(ImportName::kIssueType, "QUALITY"))
      .field("severity", &R::ReflectionIssue::severity, member(ImportName::kIssueSeverity, "MEDIUM"))
      .field("category", &R::ReflectionIssue::category, empty)
      .field("description", &R::ReflectionIssue::description, empty)
      .field("evidence", &R::ReflectionIssue::evidence, empty)
      .field("recommendation", &R::ReflectionIssue::recommendation, empty)
      .field("metadata", &R::ReflectionIssue::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionIssue"), 0);
  qo::py::Record<R::ImprovementProposal>(m, "ImprovementProposal", "A suggested remedy for one issue.")
      .field("proposal_id", &R::ImprovementProposal::proposal_id, empty)
      .field("issue_id", &R::ImprovementProposal::issue_id, empty)
      .field("improvement_type", &R::ImprovementProposal::improvement_type,
             member(ImportName::kImprovementType, "QUALITY"))
      .field("priority", &R::ImprovementProposal::priority, member(ImportName::kImprovementPriority, "MEDIUM"))
      .field("description", &R::ImprovementProposal::description, empty)
      .field("rationale", &R::ImprovementProposal::rationale, empty)
      .field("estimated_impact", &R::ImprovementProposal::estimated_impact, py::float_(0.0))
      .field("metadata", &R::ImprovementProposal::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ImprovementProposal"), 0);
  qo::py::Record<R::ReflectionRequest>(m, "ReflectionRequest", "A caller's request for one reflection.")
      .field("execution_id", &R::ReflectionRequest::execution_id, empty)
      .field("execution_result", &R::ReflectionRequest::execution_result, fresh("ExecutionResult"))
      .field("reflection_type", &R::ReflectionRequest::reflection_type, self_type)
      .field("context", &R::ReflectionRequest::context, kNone)
      .field("strategy", &R::ReflectionRequest::strategy, kNone)
      .field("policies", &R::ReflectionRequest::policies, kNone)
      .field("timeout", &R::ReflectionRequest::timeout, py::float_(30.0))
      .field("metadata", &R::ReflectionRequest::metadata, kNone);
  qo::py::SetRecordSignature(m.attr("ReflectionRequest"), 0);
  qo::py::Record<R::ReflectionResult>(m, "ReflectionResult", "The outcome of one reflection.")
      .field("reflection_id", &R::ReflectionResult::reflection_id, empty)
      .field("execution_id", &R::ReflectionResult::execution_id, empty)
      .field("reflection_type", &R::ReflectionResult::reflection_type, self_type)
      .field("status", &R::ReflectionResult::status, member(ImportName::kReflectionStatus, "PENDING"))
      .field("confidence_adjustment", &R::ReflectionResult::confidence_adjustment, py::float_(0.0))
      .field("issues", &R::ReflectionResult::issues, kNewList)
      .field("improvements", &R::ReflectionResult::improvements, kNewList)
      .field("summary", &R::ReflectionResult::summary, empty)
      .field("metrics", &R::ReflectionResult::metrics, fresh("ReflectionMetrics"))
      .field("metadata", &R::ReflectionResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionResult"), 0);
  qo::py::Record<R::ReflectionChunk>(m, "ReflectionChunk", "One piece of a streamed reflection.")
      .field("event_type", &R::ReflectionChunk::event_type, empty)
      .field("reflection_id", &R::ReflectionChunk::reflection_id, empty)
      .field("status", &R::ReflectionChunk::status, kNone)
      .field("issue", &R::ReflectionChunk::issue, kNone)
      .field("improvement", &R::ReflectionChunk::improvement, kNone)
      .field("summary", &R::ReflectionChunk::summary, kNone)
      .field("metadata", &R::ReflectionChunk::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionChunk"), 0);
}

}  // namespace qo::modules
