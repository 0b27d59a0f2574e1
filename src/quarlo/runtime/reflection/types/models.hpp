// The records of heuristic reflection as C++ structs: every field is a Python object, in field
// order, so the analysis modules build them with qo::py::NewInstance and read them through
// qo::py::RecordView. The classes are bound by quarlo.runtime.reflection.types.models; import that
// module before building one.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::runtime::reflection::types::models {
namespace py = pybind11;

struct ResourceUsage {
  py::object tokens, cost, duration_ms;
};
// The records no RecordView reads (views.hpp) make their empty list and dict fields on first read
// (record_fields.hpp): C++ reads them through Get() or Peek(). A viewed record keeps plain members:
// a view reads a field's slot and would take an unmade dict for None.
struct ReflectionMetrics {
  py::object duration_ms, analyzers_run, issues_found, improvements_generated, confidence_before, confidence_after,
      resource_usage;
  qo::py::LazyDict metadata;
};
struct TriggerRule {
  py::object event, reflection_type, condition, enabled;
};
struct ReflectionPolicies {
  py::object max_reflections, budget_tokens, budget_cost, timeout;
  qo::py::LazyList trigger_rules;
  py::object threshold, selective;
  qo::py::LazyList focus_areas;
};
struct GoalContext {
  py::object goal_id, goal_description, goal_status;
  qo::py::LazyDict goal_metrics;
};
struct AgentContext {
  py::object agent_id, agent_type;
  qo::py::LazyDict agent_config, agent_metrics;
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
struct ExecutionResult {
  py::object output, success, error, duration_ms, metadata;
};
struct ReflectionContext {
  py::object execution_id, execution_result, reflection_type, goal_context, agent_context, tool_context,
      knowledge_context, memory_context, metadata;
};
struct AnalysisResult {
  py::object analyzer_name, reflection_type, findings, issues_found, score, metadata;
};
struct ReflectionIssue {
  py::object issue_id, issue_type, severity, category, description, evidence, recommendation, metadata;
};
struct ImprovementProposal {
  py::object proposal_id, issue_id, improvement_type, priority, description, rationale, estimated_impact;
  qo::py::LazyDict metadata;
};
struct ReflectionRequest {
  py::object execution_id, execution_result, reflection_type, context, strategy, policies, timeout, metadata;
};
struct ReflectionResult {
  py::object reflection_id, execution_id, reflection_type, status, confidence_adjustment;
  qo::py::LazyList issues, improvements;
  py::object summary, metrics;
  qo::py::LazyDict metadata;
};
struct ReflectionChunk {
  py::object event_type, reflection_id, status, issue, improvement, summary;
  qo::py::LazyDict metadata;
};

}  // namespace qo::mod::runtime::reflection::types::models
