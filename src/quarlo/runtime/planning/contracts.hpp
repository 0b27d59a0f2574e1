// The records of goal planning as C++ structs: the fields are Python objects, in field order (a few
// empty containers made on first read, record_fields.hpp), so the planning components build them
// with qo::py::NewInstance and read them through qo::py::RecordView. The classes are bound by quarlo.runtime.planning.contracts; import that
// module before building one.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_view.hpp"

namespace qo::mod::runtime::planning::contracts {
namespace py = pybind11;

struct GoalConstraints {
  py::object max_tokens, max_cost, max_time_ms, required_resources, excluded_resources;
};
struct Goal {
  py::object id, description, type, priority, constraints, metadata, parent_id, status;
};
struct FeasibilityReport {
  py::object is_feasible, complexity_score, estimated_difficulty, risks, recommendations;
};
struct GoalModel {
  py::object goal, complexity_score, feasibility, sub_goals, estimated_tasks, estimated_depth, analysis_metadata;
};
// A plan holds many tasks, most of whose lists stay empty: those are made on first read.
struct Task {
  py::object id, name, type, description;
  qo::py::LazyList dependencies, preconditions, postconditions;
  py::object estimated_tokens, estimated_cost, estimated_time_ms, priority, metadata, sub_tasks, condition,
      max_iterations, timeout_ms;
  qo::py::LazyList required_permissions;
};
struct TaskDependency {
  py::object from_task_id, to_task_id, type, condition;
};
struct DependencyGraph {
  py::object nodes, edges, topological_order, parallel_groups, critical_path;
};
struct ExecutionPlan {
  py::object id, goal_id, tasks, dependencies, strategy, version, parent_plan_id;
  qo::py::LazyDict metadata;
};
struct PlanningConstraints {
  py::object max_tokens, max_cost, max_time_ms, max_tasks, max_parallel, required_resources, excluded_tasks, priority;
};
struct PlanningRequest {
  py::object goal, strategy, constraints, context, max_plans, timeout, metadata;
};
struct PlanningMetrics {
  py::object analysis_time_ms, decomposition_time_ms, generation_time_ms, validation_time_ms, optimization_time_ms,
      total_time_ms, plans_generated, plans_validated, plans_rejected;
};
struct PlanningResult {
  py::object plans, selected_plan, goal, status, metrics, metadata;
};
struct ValidationError {
  py::object code, message, task_id, dependency, severity;
};
struct ValidationWarning {
  py::object code, message, task_id;
};
struct ValidationResult {
  py::object is_valid, errors, warnings, metadata;
};
struct TaskCostEstimate {
  py::object task_id, estimated_tokens, estimated_cost, estimated_time_ms, confidence;
};
struct CostEstimate {
  py::object total_tokens, total_cost, total_time_ms, task_estimates;
};
struct OptimizationImprovement {
  py::object objective, original, optimized, improvement_pct;
};
struct OptimizedPlan {
  py::object plan, original_cost, optimized_cost, improvements, objectives;
};
struct ReplanEvent {
  py::object event_type, plan_id, task_id, reason, context;
};

// Direct field reads of Task and ExecutionPlan records (by attribute name for any other object);
// valid once quarlo.runtime.planning.contracts is imported.
namespace task_field {
inline constexpr std::size_t kId = 0, kEstimatedTokens = 7, kEstimatedCost = 8, kEstimatedTimeMs = 9;
}
namespace plan_field {
inline constexpr std::size_t kId = 0, kTasks = 2, kDependencies = 3, kParentPlanId = 6, kMetadata = 7;
}
const qo::py::RecordView& TaskView();
const qo::py::RecordView& PlanView();

}  // namespace qo::mod::runtime::planning::contracts
