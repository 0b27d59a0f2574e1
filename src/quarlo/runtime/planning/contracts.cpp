// quarlo.runtime.planning.contracts: the vocabulary of goal planning, nine string-valued
// enumerations and twenty plain mutable value records. A fresh container per default, construction
// by position or name stores every value unchanged, equality compares all fields in order, no hash,
// the dataclass repr, and assignment only to declared fields. Nothing is validated.
#include "quarlo/runtime/planning/contracts.hpp"

namespace qo::mod::runtime::planning::contracts {
namespace {
const qo::py::RecordView* task_view = nullptr;
const qo::py::RecordView* plan_view = nullptr;
}  // namespace

const qo::py::RecordView& TaskView() { return *task_view; }
const qo::py::RecordView& PlanView() { return *plan_view; }

}  // namespace qo::mod::runtime::planning::contracts

namespace qo::modules {

void BindRuntimePlanningContracts(py::module_& m) {
  namespace C = qo::mod::runtime::planning::contracts;
  using qo::py::EnumKind;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  using qo::py::MakeEnumClass;
  m.doc() = "The enumerations and records of goal planning: goals, tasks, dependency graphs, execution\n"
            "plans, planning requests and results, validation, cost and replan reports.";

  MakeEnumClass(m, "GoalType",
                {{"USER", "user"}, {"SYSTEM", "system"}, {"AGENT", "agent"}, {"WORKFLOW", "workflow"},
                 {"COMPOSITE", "composite"}},
                EnumKind::kStr, "The kind of a goal.");
  MakeEnumClass(m, "GoalStatus",
                {{"CREATED", "created"},
                 {"ANALYZING", "analyzing"},
                 {"DECOMPOSING", "decomposing"},
                 {"PLANNING", "planning"},
                 {"PLANNED", "planned"},
                 {"REPLANNING", "replanning"},
                 {"COMPLETED", "completed"},
                 {"FAILED", "failed"}},
                EnumKind::kStr, "A goal's progress through planning.");
  MakeEnumClass(m, "TaskType",
                {{"ATOMIC", "atomic"},
                 {"COMPOSITE", "composite"},
                 {"CONDITIONAL", "conditional"},
                 {"PARALLEL", "parallel"},
                 {"LOOP", "loop"},
                 {"HUMAN", "human"},
                 {"EXTERNAL", "external"}},
                EnumKind::kStr, "The kind of a task.");
  MakeEnumClass(m, "TaskStatus",
                {{"PENDING", "pending"},
                 {"READY", "ready"},
                 {"BLOCKED", "blocked"},
                 {"RUNNING", "running"},
                 {"COMPLETED", "completed"},
                 {"FAILED", "failed"},
                 {"SKIPPED", "skipped"},
                 {"CANCELLED", "cancelled"}},
                EnumKind::kStr, "The state of a planned task, for applications that run plans.");
  MakeEnumClass(m, "DependencyType",
                {{"FINISH_TO_START", "finish_to_start"},
                 {"START_TO_START", "start_to_start"},
                 {"FINISH_TO_FINISH", "finish_to_finish"},
                 {"START_TO_FINISH", "start_to_finish"}},
                EnumKind::kStr, "Which end of one task is tied to which end of another.");
  MakeEnumClass(m, "PlanningStrategyType",
                {{"SEQUENTIAL", "sequential"},
                 {"HTN", "htn"},
                 {"DAG", "dag"},
                 {"TREE_SEARCH", "tree_search"},
                 {"GOAL_STACK", "goal_stack"},
                 {"AI_ASSISTED", "ai_assisted"}},
                EnumKind::kStr, "The names of planning strategies.");
  MakeEnumClass(m, "PlanningStatus",
                {{"PENDING", "pending"},
                 {"ANALYZING", "analyzing"},
                 {"DECOMPOSING", "decomposing"},
                 {"GENERATING", "generating"},
                 {"VALIDATING", "validating"},
                 {"OPTIMIZING", "optimizing"},
                 {"COMPLETED", "completed"},
                 {"FAILED", "failed"}},
                EnumKind::kStr, "The outcome of a planning call.");
  MakeEnumClass(m, "ReplanEventType",
                {{"TASK_FAILURE", "task_failure"},
                 {"CONSTRAINT_CHANGE", "constraint_change"},
                 {"GOAL_CHANGE", "goal_change"},
                 {"FAILURE_RECOVERY", "failure_recovery"}},
                EnumKind::kStr, "What calls for a plan to be made again.");
  MakeEnumClass(m, "OptimizationObjective",
                {{"COST", "cost"},
                 {"TOKENS", "tokens"},
                 {"TIME", "time"},
                 {"PARALLELIZATION", "parallelization"},
                 {"RESOURCES", "resources"}},
                EnumKind::kStr, "What a plan optimisation pursues.");

  py::str empty("");
  py::int_ zero(0);
  py::float_ zero_f(0.0);

  qo::py::Record<C::GoalConstraints>(m, "GoalConstraints", "Limits attached to a goal; every field is optional.")
      .field("max_tokens", &C::GoalConstraints::max_tokens, kNone)
      .field("max_cost", &C::GoalConstraints::max_cost, kNone)
      .field("max_time_ms", &C::GoalConstraints::max_time_ms, kNone)
      .field("required_resources", &C::GoalConstraints::required_resources, kNone)
      .field("excluded_resources", &C::GoalConstraints::excluded_resources, kNone);
  qo::py::SetRecordSignature(m.attr("GoalConstraints"), 0);
  qo::py::Record<C::Goal>(m, "Goal", "What is to be planned.")
      .field("id", &C::Goal::id)
      .field("description", &C::Goal::description)
      .field("type", &C::Goal::type)
      .field("priority", &C::Goal::priority, py::int_(100))
      .field("constraints", &C::Goal::constraints, kNone)
      .field("metadata", &C::Goal::metadata, kNone)
      .field("parent_id", &C::Goal::parent_id, kNone)
      .field("status", &C::Goal::status, py::object(m.attr("GoalStatus").attr("CREATED")));
  qo::py::SetRecordSignature(m.attr("Goal"), 3);
  qo::py::Record<C::FeasibilityReport>(m, "FeasibilityReport", "Whether a goal can be reached and how hard it is.")
      .field("is_feasible", &C::FeasibilityReport::is_feasible)
      .field("complexity_score", &C::FeasibilityReport::complexity_score)
      .field("estimated_difficulty", &C::FeasibilityReport::estimated_difficulty)
      .field("risks", &C::FeasibilityReport::risks, kNewList)
      .field("recommendations", &C::FeasibilityReport::recommendations, kNewList);
  qo::py::SetRecordSignature(m.attr("FeasibilityReport"), 3);
  qo::py::Record<C::GoalModel>(m, "GoalModel", "The analysed form of a goal, from which tasks are made.")
      .field("goal", &C::GoalModel::goal)
      .field("complexity_score", &C::GoalModel::complexity_score)
      .field("feasibility", &C::GoalModel::feasibility)
      .field("sub_goals", &C::GoalModel::sub_goals, kNewList)
      .field("estimated_tasks", &C::GoalModel::estimated_tasks, zero)
      .field("estimated_depth", &C::GoalModel::estimated_depth, zero)
      .field("analysis_metadata", &C::GoalModel::analysis_metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("GoalModel"), 3);

  qo::py::Record<C::Task>(m, "Task", "One step of a plan.")
      .field("id", &C::Task::id)
      .field("name", &C::Task::name)
      .field("type", &C::Task::type)
      .field("description", &C::Task::description, empty)
      .field("dependencies", &C::Task::dependencies, kNewList)
      .field("preconditions", &C::Task::preconditions, kNewList)
      .field("postconditions", &C::Task::postconditions, kNewList)
      .field("estimated_tokens", &C::Task::estimated_tokens, zero)
      .field("estimated_cost", &C::Task::estimated_cost, zero_f)
      .field("estimated_time_ms", &C::Task::estimated_time_ms, zero)
      .field("priority", &C::Task::priority, py::int_(100))
      .field("metadata", &C::Task::metadata, kNone)
      .field("sub_tasks", &C::Task::sub_tasks, kNone)
      .field("condition", &C::Task::condition, kNone)
      .field("max_iterations", &C::Task::max_iterations, kNone)
      .field("timeout_ms", &C::Task::timeout_ms, kNone)
      .field("required_permissions", &C::Task::required_permissions, kNewList);
  qo::py::SetRecordSignature(m.attr("Task"), 3);
  qo::py::Record<C::TaskDependency>(m, "TaskDependency", "One dependency between two tasks.")
      .field("from_task_id", &C::TaskDependency::from_task_id)
      .field("to_task_id", &C::TaskDependency::to_task_id)
      .field("type", &C::TaskDependency::type, py::object(m.attr("DependencyType").attr("FINISH_TO_START")))
      .field("condition", &C::TaskDependency::condition, kNone);
  qo::py::SetRecordSignature(m.attr("TaskDependency"), 2);
  qo::py::Record<C::DependencyGraph>(m, "DependencyGraph", "The tasks of a goal with their dependencies.")
      .field("nodes", &C::DependencyGraph::nodes, kNewDict)
      .field("edges", &C::DependencyGraph::edges, kNewDict)
      .field("topological_order", &C::DependencyGraph::topological_order, kNewList)
      .field("parallel_groups", &C::DependencyGraph::parallel_groups, kNewList)
      .field("critical_path", &C::DependencyGraph::critical_path, kNewList);
  qo::py::SetRecordSignature(m.attr("DependencyGraph"), 0);
  qo::py::Record<C::ExecutionPlan>(m, "ExecutionPlan", "A list of tasks, in order, with their dependencies.")
      .field("id", &C::ExecutionPlan::id)
      .field("goal_id", &C::ExecutionPlan::goal_id)
      .field("tasks", &C::ExecutionPlan::tasks)
      .field("dependencies", &C::ExecutionPlan::dependencies)
      .field("strategy", &C::ExecutionPlan::strategy)
      .field("version", &C::ExecutionPlan::version, py::int_(1))
      .field("parent_plan_id", &C::ExecutionPlan::parent_plan_id, kNone)
      .field("metadata", &C::ExecutionPlan::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ExecutionPlan"), 5);

  qo::py::Record<C::PlanningConstraints>(m, "PlanningConstraints",
                                         "Limits for a planning request; every field is optional.")
      .field("max_tokens", &C::PlanningConstraints::max_tokens, kNone)
      .field("max_cost", &C::PlanningConstraints::max_cost, kNone)
      .field("max_time_ms", &C::PlanningConstraints::max_time_ms, kNone)
      .field("max_tasks", &C::PlanningConstraints::max_tasks, kNone)
      .field("max_parallel", &C::PlanningConstraints::max_parallel, kNone)
      .field("required_resources", &C::PlanningConstraints::required_resources, kNone)
      .field("excluded_tasks", &C::PlanningConstraints::excluded_tasks, kNone)
      .field("priority", &C::PlanningConstraints::priority, kNone);
  qo::py::SetRecordSignature(m.attr("PlanningConstraints"), 0);
  qo::py::Record<C::PlanningRequest>(m, "PlanningRequest", "What an application asks the planning runtime to plan.")
      .field("goal", &C::PlanningRequest::goal)
      .field("strategy", &C::PlanningRequest::strategy, kNone)
      .field("constraints", &C::PlanningRequest::constraints, kNone)
      .field("context", &C::PlanningRequest::context, kNone)
      .field("max_plans", &C::PlanningRequest::max_plans, py::int_(1))
      .field("timeout", &C::PlanningRequest::timeout, py::float_(30.0))
      .field("metadata", &C::PlanningRequest::metadata, kNone);
  qo::py::SetRecordSignature(m.attr("PlanningRequest"), 1);
  qo::py::Record<C::PlanningMetrics>(m, "PlanningMetrics", "Timings (milliseconds) and counts of one planning call.")
      .field("analysis_time_ms", &C::PlanningMetrics::analysis_time_ms, zero_f)
      .field("decomposition_time_ms", &C::PlanningMetrics::decomposition_time_ms, zero_f)
      .field("generation_time_ms", &C::PlanningMetrics::generation_time_ms, zero_f)
      .field("validation_time_ms", &C::PlanningMetrics::validation_time_ms, zero_f)
      .field("optimization_time_ms", &C::PlanningMetrics::optimization_time_ms, zero_f)
      .field("total_time_ms", &C::PlanningMetrics::total_time_ms, zero_f)
      .field("plans_generated", &C::PlanningMetrics::plans_generated, zero)
      .field("plans_validated", &C::PlanningMetrics::plans_validated, zero)
      .field("plans_rejected", &C::PlanningMetrics::plans_rejected, zero);
  qo::py::SetRecordSignature(m.attr("PlanningMetrics"), 0);
  qo::py::Record<C::PlanningResult>(m, "PlanningResult", "The answer to a planning request.")
      .field("plans", &C::PlanningResult::plans)
      .field("selected_plan", &C::PlanningResult::selected_plan)
      .field("goal", &C::PlanningResult::goal)
      .field("status", &C::PlanningResult::status)
      .field("metrics", &C::PlanningResult::metrics)
      .field("metadata", &C::PlanningResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("PlanningResult"), 5);

  qo::py::Record<C::ValidationError>(m, "ValidationError",
                                     "One finding that makes a plan invalid (a record, never raised).")
      .field("code", &C::ValidationError::code)
      .field("message", &C::ValidationError::message)
      .field("task_id", &C::ValidationError::task_id, kNone)
      .field("dependency", &C::ValidationError::dependency, kNone)
      .field("severity", &C::ValidationError::severity, py::str("error"));
  qo::py::SetRecordSignature(m.attr("ValidationError"), 2);
  qo::py::Record<C::ValidationWarning>(m, "ValidationWarning", "One finding that leaves a plan valid.")
      .field("code", &C::ValidationWarning::code)
      .field("message", &C::ValidationWarning::message)
      .field("task_id", &C::ValidationWarning::task_id, kNone);
  qo::py::SetRecordSignature(m.attr("ValidationWarning"), 2);
  qo::py::Record<C::ValidationResult>(m, "ValidationResult", "The report of one plan validation.")
      .field("is_valid", &C::ValidationResult::is_valid)
      .field("errors", &C::ValidationResult::errors, kNewList)
      .field("warnings", &C::ValidationResult::warnings, kNewList)
      .field("metadata", &C::ValidationResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ValidationResult"), 1);

  qo::py::Record<C::TaskCostEstimate>(m, "TaskCostEstimate", "The estimated cost of one task.")
      .field("task_id", &C::TaskCostEstimate::task_id)
      .field("estimated_tokens", &C::TaskCostEstimate::estimated_tokens, zero)
      .field("estimated_cost", &C::TaskCostEstimate::estimated_cost, zero_f)
      .field("estimated_time_ms", &C::TaskCostEstimate::estimated_time_ms, zero)
      .field("confidence", &C::TaskCostEstimate::confidence, py::float_(1.0));
  qo::py::SetRecordSignature(m.attr("TaskCostEstimate"), 1);
  qo::py::Record<C::CostEstimate>(m, "CostEstimate", "The estimated cost of a whole plan.")
      .field("total_tokens", &C::CostEstimate::total_tokens, zero)
      .field("total_cost", &C::CostEstimate::total_cost, zero_f)
      .field("total_time_ms", &C::CostEstimate::total_time_ms, zero)
      .field("task_estimates", &C::CostEstimate::task_estimates, kNewList);
  qo::py::SetRecordSignature(m.attr("CostEstimate"), 0);
  qo::py::Record<C::OptimizationImprovement>(m, "OptimizationImprovement", "The gain on one objective.")
      .field("objective", &C::OptimizationImprovement::objective)
      .field("original", &C::OptimizationImprovement::original)
      .field("optimized", &C::OptimizationImprovement::optimized)
      .field("improvement_pct", &C::OptimizationImprovement::improvement_pct, zero_f);
  qo::py::SetRecordSignature(m.attr("OptimizationImprovement"), 3);
  qo::py::Record<C::OptimizedPlan>(m, "OptimizedPlan", "A plan after optimisation, with its costs before and after.")
      .field("plan", &C::OptimizedPlan::plan)
      .field("original_cost", &C::OptimizedPlan::original_cost)
      .field("optimized_cost", &C::OptimizedPlan::optimized_cost)
      .field("improvements", &C::OptimizedPlan::improvements, kNewList)
      .field("objectives", &C::OptimizedPlan::objectives, kNewList);
  qo::py::SetRecordSignature(m.attr("OptimizedPlan"), 3);
  qo::py::Record<C::ReplanEvent>(m, "ReplanEvent", "An event that calls for a plan to be made again.")
      .field("event_type", &C::ReplanEvent::event_type)
      .field("plan_id", &C::ReplanEvent::plan_id)
      .field("task_id", &C::ReplanEvent::task_id, kNone)
      .field("reason", &C::ReplanEvent::reason, empty)
      .field("context", &C::ReplanEvent::context, kNone);
  qo::py::SetRecordSignature(m.attr("ReplanEvent"), 2);
  // Kept for the process, like the classes they read.
  C::task_view = new qo::py::RecordView(
      m.attr("Task"), {"id", "name", "type", "description", "dependencies", "preconditions", "postconditions",
                       "estimated_tokens", "estimated_cost", "estimated_time_ms", "priority", "metadata", "sub_tasks",
                       "condition", "max_iterations", "timeout_ms", "required_permissions"});
  C::plan_view = new qo::py::RecordView(m.attr("ExecutionPlan"), {"id", "goal_id", "tasks", "dependencies", "strategy",
                                                                  "version", "parent_plan_id", "metadata"});
}

}  // namespace qo::modules
