// quarlo.runtime.reflection.types.models: the seventeen records of heuristic reflection. Plain
// mutable value records in the manner of dataclasses: a fresh container or record per default,
// construction by position or name stores every value unchanged, equality compares all fields in
// order, no hash, the dataclass repr, and assignment only to declared fields.
#include "quarlo/runtime/reflection/types/models.hpp"
#include "quarlo/time_checks.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

// Binds the records in dependency order. A record whose default is another record must come after
// it: ResourceUsage before ReflectionMetrics, ReflectionMetrics before ReflectionResult, and
// ExecutionResult before both ReflectionContext and ReflectionRequest. The order of the field
// calls is the order of positional arguments and follows the member order of the structs, so a
// field is added or moved in both places together.
void BindRuntimeReflectionTypesModels(py::module_& m) {
  namespace models = qo::mod::runtime::reflection::types::models;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  m.doc() = "The records of heuristic reflection: the run reflected on, the request, the analysis results,\n"
            "issues and proposals, and the outcome of a reflection.";
  // The defaults below include enumeration members, so the module that defines them is imported
  // before the first lookup.
  qo::py::ImportModule("quarlo.runtime.reflection.types.enums");
  using qo::py::ImportName;
  // Looks a member up while the module is being bound and keeps a reference to it. A misspelt
  // member name thus fails the import of this module rather than a later construction.
  auto member = [](ImportName cls, const char* name) { return py::object(qo::py::Imported(cls).attr(name)); };
  // The shared default of reflection_type in ReflectionContext, ReflectionRequest and
  // ReflectionResult. Enumeration members are singletons, so sharing one object between records
  // changes nothing.
  py::object self_type = member(ImportName::kReflectionType, "SELF");
  // One string object serves as the default of many fields. Strings are immutable, so this needs
  // no factory, unlike the list, dict and record defaults.
  py::str empty("");
  // Makes a default that calls the class without arguments for every new record, so two records
  // never share a nested one. The class is read from the module when fresh runs, which is why it
  // must be bound by then. The factory captures the class object and not `m`, since it is called
  // long after this function has returned.
  auto fresh = [&m](const char* cls) { return qo::py::Factory([c = py::object(m.attr(cls))] { return c(); }); };

  qo::py::Record<models::ResourceUsage>(m, "ResourceUsage", "Resources consumed by one reflection.")
      .field("tokens", &models::ResourceUsage::tokens, py::int_(0))
      .field("cost", &models::ResourceUsage::cost, py::float_(0.0))
      .field("duration_ms", &models::ResourceUsage::duration_ms, py::float_(0.0));
  // The number passed with each signature equals the count of leading fields declared without a
  // default: 0 here, 2 for TriggerRule and AnalysisResult. It has to change when a field gains or
  // loses its default.
  qo::py::SetRecordSignature(m.attr("ResourceUsage"), 0);
  // Both confidences start at 1.0, so untouched metrics show no change. The records marked
  // untracked_while_atomic, here and below, are exactly those whose structs hold LazyDict or
  // LazyList members; the others use plain members throughout.
  qo::py::Record<models::ReflectionMetrics>(m, "ReflectionMetrics", "Measurements of one reflection.")
      .field("duration_ms", &models::ReflectionMetrics::duration_ms, py::float_(0.0))
      .field("analyzers_run", &models::ReflectionMetrics::analyzers_run, py::int_(0))
      .field("issues_found", &models::ReflectionMetrics::issues_found, py::int_(0))
      .field("improvements_generated", &models::ReflectionMetrics::improvements_generated, py::int_(0))
      .field("confidence_before", &models::ReflectionMetrics::confidence_before, py::float_(1.0))
      .field("confidence_after", &models::ReflectionMetrics::confidence_after, py::float_(1.0))
      .field("resource_usage", &models::ReflectionMetrics::resource_usage, fresh("ResourceUsage"))
      .field("metadata", &models::ReflectionMetrics::metadata, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ReflectionMetrics"), 0);
  // The event and the reflection type are required, since neither has a default. A rule built from
  // those two alone is enabled.
  qo::py::Record<models::TriggerRule>(m, "TriggerRule", "A rule that admits reflections of one type.")
      .field("event", &models::TriggerRule::event)
      .field("reflection_type", &models::TriggerRule::reflection_type)
      .field("condition", &models::TriggerRule::condition, empty)
      .field("enabled", &models::TriggerRule::enabled, py::bool_(true));
  qo::py::SetRecordSignature(m.attr("TriggerRule"), 2);
  // The defaults allow 10 reflections, 10000 tokens, a cost of 0.1 and a timeout of 30.0. As the
  // fields are positional, ReflectionPolicies(5) changes max_reflections and leaves the rest.
  qo::py::Record<models::ReflectionPolicies>(m, "ReflectionPolicies", "The policy settings of the reflection runtime.")
      .field("max_reflections", &models::ReflectionPolicies::max_reflections, py::int_(10))
      .field("budget_tokens", &models::ReflectionPolicies::budget_tokens, py::int_(10000))
      .field("budget_cost", &models::ReflectionPolicies::budget_cost, py::float_(0.1))
      .field("timeout", &models::ReflectionPolicies::timeout, py::float_(30.0))
      .field("trigger_rules", &models::ReflectionPolicies::trigger_rules, kNewList)
      .field("threshold", &models::ReflectionPolicies::threshold, py::float_(0.5))
      .field("selective", &models::ReflectionPolicies::selective, py::bool_(false))
      .field("focus_areas", &models::ReflectionPolicies::focus_areas, kNewList)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ReflectionPolicies"), 0);
  // Attaches a check that runs once the constructor has stored the fields, so it reads them from
  // the finished struct. It finds the class by its name in the module and therefore comes after
  // the binding above.
  qo::mod::time_checks::CheckTimesAfterInit<models::ReflectionPolicies>(m, "ReflectionPolicies", [](const models::ReflectionPolicies& r) {
    // The value read is discarded: the call is made for its check, and the field keeps the object
    // the caller gave. The checks run in this order, so when several fields are bad the timeout is
    // reported first.
    qo::py::ReadTime(r.timeout, "ReflectionPolicies timeout", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_reflections, "ReflectionPolicies max_reflections", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.budget_tokens, "ReflectionPolicies budget_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    // The cost goes through the reader used for times, not through CheckCount, because it may be a
    // fraction, as the default 0.1 is.
    qo::py::ReadTime(r.budget_cost, "ReflectionPolicies budget_cost", qo::py::kKeptAsGiven);
  });
  qo::py::Record<models::GoalContext>(m, "GoalContext", "The goal of the run reflected on.")
      .field("goal_id", &models::GoalContext::goal_id, empty)
      .field("goal_description", &models::GoalContext::goal_description, empty)
      .field("goal_status", &models::GoalContext::goal_status, empty)
      .field("goal_metrics", &models::GoalContext::goal_metrics, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("GoalContext"), 0);
  // The configuration and the metrics are separate lazy dicts, so reading one does not make the
  // other.
  qo::py::Record<models::AgentContext>(m, "AgentContext", "The agent that performed the run.")
      .field("agent_id", &models::AgentContext::agent_id, empty)
      .field("agent_type", &models::AgentContext::agent_type, empty)
      .field("agent_config", &models::AgentContext::agent_config, kNewDict)
      .field("agent_metrics", &models::AgentContext::agent_metrics, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("AgentContext"), 0);
  // This record and the two after it share one shape: two lists, then a dict of metrics. Their
  // field names are repeated as text in SubContextView (views.cpp), so a rename or a reorder has
  // to be made there as well.
  qo::py::Record<models::ToolContext>(m, "ToolContext", "The tool calls of the run.")
      .field("tool_calls", &models::ToolContext::tool_calls, kNewList)
      .field("tool_results", &models::ToolContext::tool_results, kNewList)
      .field("tool_metrics", &models::ToolContext::tool_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("ToolContext"), 0);
  qo::py::Record<models::KnowledgeContext>(m, "KnowledgeContext", "The knowledge lookups of the run.")
      .field("knowledge_queries", &models::KnowledgeContext::knowledge_queries, kNewList)
      .field("knowledge_results", &models::KnowledgeContext::knowledge_results, kNewList)
      .field("knowledge_metrics", &models::KnowledgeContext::knowledge_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("KnowledgeContext"), 0);
  qo::py::Record<models::MemoryContext>(m, "MemoryContext", "The memory operations of the run.")
      .field("memory_operations", &models::MemoryContext::memory_operations, kNewList)
      .field("memory_results", &models::MemoryContext::memory_results, kNewList)
      .field("memory_metrics", &models::MemoryContext::memory_metrics, kNewDict);
  qo::py::SetRecordSignature(m.attr("MemoryContext"), 0);
  // Built without arguments it describes a successful run: success True, error None, duration 0.0.
  // The fields are independent, so setting an error does not turn success to False; a caller sets
  // both.
  qo::py::Record<models::ExecutionResult>(m, "ExecutionResult", "The outcome of the run reflected on.")
      .field("output", &models::ExecutionResult::output, kNewDict)
      .field("success", &models::ExecutionResult::success, py::bool_(true))
      .field("error", &models::ExecutionResult::error, kNone)
      .field("duration_ms", &models::ExecutionResult::duration_ms, py::float_(0.0))
      .field("metadata", &models::ExecutionResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ExecutionResult"), 0);
  // The nine fields are mirrored by position in the ctx indexes, in ContextView and in NewContext.
  // goal_context is the fourth field and so ctx::kGoal is 3; a field inserted before it would
  // shift that index and each later one. The five sub-contexts default to None, which a reader
  // must tell apart from a sub-context that is present but empty.
  qo::py::Record<models::ReflectionContext>(m, "ReflectionContext", "Everything the analysis sees of one run.")
      .field("execution_id", &models::ReflectionContext::execution_id, empty)
      .field("execution_result", &models::ReflectionContext::execution_result, fresh("ExecutionResult"))
      .field("reflection_type", &models::ReflectionContext::reflection_type, self_type)
      .field("goal_context", &models::ReflectionContext::goal_context, kNone)
      .field("agent_context", &models::ReflectionContext::agent_context, kNone)
      .field("tool_context", &models::ReflectionContext::tool_context, kNone)
      .field("knowledge_context", &models::ReflectionContext::knowledge_context, kNone)
      .field("memory_context", &models::ReflectionContext::memory_context, kNone)
      .field("metadata", &models::ReflectionContext::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionContext"), 0);
  // issues_found is stored as given and not computed from findings: a result built with three
  // findings and no count still reports 0. The analyzer's name and the reflection type are
  // required.
  qo::py::Record<models::AnalysisResult>(m, "AnalysisResult", "What one analyzer reports.")
      .field("analyzer_name", &models::AnalysisResult::analyzer_name)
      .field("reflection_type", &models::AnalysisResult::reflection_type)
      .field("findings", &models::AnalysisResult::findings, kNewList)
      .field("issues_found", &models::AnalysisResult::issues_found, py::int_(0))
      .field("score", &models::AnalysisResult::score, py::float_(0.0))
      .field("metadata", &models::AnalysisResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("AnalysisResult"), 2);
  // The enumeration defaults are QUALITY and MEDIUM. Values are stored unconverted, so severity
  // may hold plain text instead of a member; SeverityOf in views.cpp accepts both.
  qo::py::Record<models::ReflectionIssue>(m, "ReflectionIssue", "One detected problem.")
      .field("issue_id", &models::ReflectionIssue::issue_id, empty)
      .field("issue_type", &models::ReflectionIssue::issue_type, member(ImportName::kIssueType, "QUALITY"))
      .field("severity", &models::ReflectionIssue::severity, member(ImportName::kIssueSeverity, "MEDIUM"))
      .field("category", &models::ReflectionIssue::category, empty)
      .field("description", &models::ReflectionIssue::description, empty)
      .field("evidence", &models::ReflectionIssue::evidence, empty)
      .field("recommendation", &models::ReflectionIssue::recommendation, empty)
      .field("metadata", &models::ReflectionIssue::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionIssue"), 0);
  // issue_id ties the proposal to a ReflectionIssue by value alone; nothing here checks that such
  // an issue exists. The QUALITY default is a member of the improvement enumeration, distinct from
  // the issue type of the same name.
  qo::py::Record<models::ImprovementProposal>(m, "ImprovementProposal", "A suggested remedy for one issue.")
      .field("proposal_id", &models::ImprovementProposal::proposal_id, empty)
      .field("issue_id", &models::ImprovementProposal::issue_id, empty)
      .field("improvement_type", &models::ImprovementProposal::improvement_type,
             member(ImportName::kImprovementType, "QUALITY"))
      .field("priority", &models::ImprovementProposal::priority, member(ImportName::kImprovementPriority, "MEDIUM"))
      .field("description", &models::ImprovementProposal::description, empty)
      .field("rationale", &models::ImprovementProposal::rationale, empty)
      .field("estimated_impact", &models::ImprovementProposal::estimated_impact, py::float_(0.0))
      .field("metadata", &models::ImprovementProposal::metadata, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ImprovementProposal"), 0);
  // Here metadata defaults to None, while the other records that have the field default to a dict,
  // so code that reads a request has to handle None. The request and its policies each carry a
  // timeout, and the record does not reconcile them: with policies of 5.0 and no timeout given,
  // the request still says 30.0.
  qo::py::Record<models::ReflectionRequest>(m, "ReflectionRequest", "A caller's request for one reflection.")
      .field("execution_id", &models::ReflectionRequest::execution_id, empty)
      .field("execution_result", &models::ReflectionRequest::execution_result, fresh("ExecutionResult"))
      .field("reflection_type", &models::ReflectionRequest::reflection_type, self_type)
      .field("context", &models::ReflectionRequest::context, kNone)
      .field("strategy", &models::ReflectionRequest::strategy, kNone)
      .field("policies", &models::ReflectionRequest::policies, kNone)
      .field("timeout", &models::ReflectionRequest::timeout, py::float_(30.0))
      .field("metadata", &models::ReflectionRequest::metadata, kNone);
  qo::py::SetRecordSignature(m.attr("ReflectionRequest"), 0);
  // Covers the request's own timeout alone. A ReflectionPolicies object passed as `policies` went
  // through its own check when it was constructed.
  qo::mod::time_checks::CheckTimesAfterInit<models::ReflectionRequest>(m, "ReflectionRequest", [](const models::ReflectionRequest& r) {
    qo::py::ReadTime(r.timeout, "ReflectionRequest timeout", qo::py::kKeptAsGiven);
  });
  // A result starts as PENDING with no confidence adjustment. Its default metrics are a new
  // ReflectionMetrics, which in turn makes a new ResourceUsage, so ReflectionResult() creates
  // three records. The issues, improvements and metadata containers wait for their first read.
  qo::py::Record<models::ReflectionResult>(m, "ReflectionResult", "The outcome of one reflection.")
      .field("reflection_id", &models::ReflectionResult::reflection_id, empty)
      .field("execution_id", &models::ReflectionResult::execution_id, empty)
      .field("reflection_type", &models::ReflectionResult::reflection_type, self_type)
      .field("status", &models::ReflectionResult::status, member(ImportName::kReflectionStatus, "PENDING"))
      .field("confidence_adjustment", &models::ReflectionResult::confidence_adjustment, py::float_(0.0))
      .field("issues", &models::ReflectionResult::issues, kNewList)
      .field("improvements", &models::ReflectionResult::improvements, kNewList)
      .field("summary", &models::ReflectionResult::summary, empty)
      .field("metrics", &models::ReflectionResult::metrics, fresh("ReflectionMetrics"))
      .field("metadata", &models::ReflectionResult::metadata, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ReflectionResult"), 0);
  // Status, issue, improvement and summary default to None, so a chunk can carry one of them and
  // leave the others visibly unset. Here summary is None by default, whereas ReflectionResult
  // starts with a string.
  qo::py::Record<models::ReflectionChunk>(m, "ReflectionChunk", "One piece of a streamed reflection.")
      .field("event_type", &models::ReflectionChunk::event_type, empty)
      .field("reflection_id", &models::ReflectionChunk::reflection_id, empty)
      .field("status", &models::ReflectionChunk::status, kNone)
      .field("issue", &models::ReflectionChunk::issue, kNone)
      .field("improvement", &models::ReflectionChunk::improvement, kNone)
      .field("summary", &models::ReflectionChunk::summary, kNone)
      .field("metadata", &models::ReflectionChunk::metadata, kNewDict)
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ReflectionChunk"), 0);
}

}  // namespace qo::modules
