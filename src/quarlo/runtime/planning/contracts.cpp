// quarlo.runtime.planning.contracts: the vocabulary of goal planning, nine string-valued
// enumerations and twenty plain mutable value records. A fresh container per default, construction
// by position or name stores every value unchanged, equality compares all fields in order, no hash,
// the dataclass repr, and assignment only to declared fields. Nothing is validated but NaN
// times and counts, refused with ValueError.
#include "quarlo/runtime/planning/contracts.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::planning::contracts {
namespace {
// Null until the binder at the end of the file assigns it. It is a raw pointer that nothing
// deletes, so no static destructor for the view runs at process exit, when the interpreter may
// already be gone.
const qo::py::RecordView* task_view = nullptr;
// Set right after task_view, in the last statement of the binder, so the two are filled in by the
// same call and have the same lifetime.
const qo::py::RecordView* plan_view = nullptr;
}  // namespace

// Dereferences without a null test: BindRuntimePlanningContracts must have run to its end first,
// otherwise the behaviour is undefined. The reference stays usable afterwards because the view is
// not deleted; callers must not delete it either.
const qo::py::RecordView& TaskView() { return *task_view; }
// Has the same precondition as TaskView. A binder that throws partway, for example on a missing
// enum member, leaves this pointer null.
const qo::py::RecordView& PlanView() { return *plan_view; }

}  // namespace qo::mod::runtime::planning::contracts

namespace qo::modules {

// Works in a fixed order: enumerations first, then the shared default objects, then the records,
// and the two views last. Later steps look up earlier classes by name through m.attr, so moving a
// record above the enumeration it reads, or a view above its record, makes that lookup raise and
// the module import fail.
void BindRuntimePlanningContracts(py::module_& m) {
  namespace planning_contracts = qo::mod::runtime::planning::contracts;
  using qo::py::EnumKind;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  using qo::py::MakeEnumClass;
  m.doc() = "The enumerations and records of goal planning: goals, tasks, dependency graphs, execution\n"
            "plans, planning requests and results, validation, cost and replan reports.";

  // In each pair the upper-case text is the member name that Python code spells and the lower-case
  // text is the member's value. The two are independent, so renaming one does not rename the
  // other; text already stored elsewhere depends on the value.
  MakeEnumClass(m, "GoalType",
                {{"USER", "user"}, {"SYSTEM", "system"}, {"AGENT", "agent"}, {"WORKFLOW", "workflow"},
                 {"COMPOSITE", "composite"}},
                EnumKind::kStr, "The kind of a goal.");
  // Has to be made before Goal, whose default status is read from the CREATED member. Renaming
  // that member here without changing the Goal registration breaks the import.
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
  // Looked up again by name just before Task is registered. The text "composite" is also a
  // GoalType value, so the text alone does not tell which enumeration a value came from.
  MakeEnumClass(m, "TaskType",
                {{"ATOMIC", "atomic"},
                 {"COMPOSITE", "composite"},
                 {"CONDITIONAL", "conditional"},
                 {"PARALLEL", "parallel"},
                 {"LOOP", "loop"},
                 {"HUMAN", "human"},
                 {"EXTERNAL", "external"}},
                EnumKind::kStr, "The kind of a task.");
  // No record registered here takes a default from this enumeration, and Task declares no status
  // field, so code that tracks the progress of a task has to keep it outside the declared fields.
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
  // FINISH_TO_START is the default type of a TaskDependency and is fetched by name when that
  // record is registered, so the member has to keep its name and this call has to stay above that
  // one.
  MakeEnumClass(m, "DependencyType",
                {{"FINISH_TO_START", "finish_to_start"},
                 {"START_TO_START", "start_to_start"},
                 {"FINISH_TO_FINISH", "finish_to_finish"},
                 {"START_TO_FINISH", "start_to_finish"}},
                EnumKind::kStr, "Which end of one task is tied to which end of another.");
  // Used twice further on: its members are marked permanent before ExecutionPlan is registered,
  // and a plan's strategy may be one of them. A PlanningRequest picks none by default; its
  // strategy starts as None.
  MakeEnumClass(m, "PlanningStrategyType",
                {{"SEQUENTIAL", "sequential"},
                 {"HTN", "htn"},
                 {"DAG", "dag"},
                 {"TREE_SEARCH", "tree_search"},
                 {"GOAL_STACK", "goal_stack"},
                 {"AI_ASSISTED", "ai_assisted"}},
                EnumKind::kStr, "The names of planning strategies.");
  // Shares the texts "analyzing", "decomposing", "completed" and "failed" with GoalStatus, and
  // "pending" with TaskStatus. Code that sees only the text must know which field it was read
  // from.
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
  // ReplanEvent has no default for event_type, so the caller names the cause each time; the record
  // does not check that it is one of these members.
  MakeEnumClass(m, "ReplanEventType",
                {{"TASK_FAILURE", "task_failure"},
                 {"CONSTRAINT_CHANGE", "constraint_change"},
                 {"GOAL_CHANGE", "goal_change"},
                 {"FAILURE_RECOVERY", "failure_recovery"}},
                EnumKind::kStr, "What calls for a plan to be made again.");
  // Nothing ties the objective fields of OptimizationImprovement and OptimizedPlan to these
  // members: the records store whatever object they are given.
  MakeEnumClass(m, "OptimizationObjective",
                {{"COST", "cost"},
                 {"TOKENS", "tokens"},
                 {"TIME", "time"},
                 {"PARALLELIZATION", "parallelization"},
                 {"RESOURCES", "resources"}},
                EnumKind::kStr, "What a plan optimisation pursues.");

  // Strings and numbers are immutable in Python, so one object can be the default of many fields
  // and instances. Lists and dicts cannot be shared like this, since an append on one record would
  // show up in the others; those fields use kNewList and kNewDict.
  py::str empty("");
  // The integer zero is for counts and estimated milliseconds, the float zero below for costs and
  // measured timings. They compare equal, but the repr differs: CostEstimate() shows total_tokens
  // as 0 and total_cost as 0.0.
  py::int_ zero(0);
  py::float_ zero_f(0.0);

  // The order of the field calls is part of the interface: it sets the positions of constructor
  // arguments and the order used by equality and the repr. Inserting a field in the middle shifts
  // the arguments of callers that pass by position, so new optional fields belong at the end.
  qo::py::Record<planning_contracts::GoalConstraints>(m, "GoalConstraints", "Limits attached to a goal; every field is optional.")
      .field("max_tokens", &planning_contracts::GoalConstraints::max_tokens, kNone)
      .field("max_cost", &planning_contracts::GoalConstraints::max_cost, kNone)
      .field("max_time_ms", &planning_contracts::GoalConstraints::max_time_ms, kNone)
      .field("required_resources", &planning_contracts::GoalConstraints::required_resources, kNone)
      .field("excluded_resources", &planning_contracts::GoalConstraints::excluded_resources, kNone);
  // The number equals the count of leading fields declared without a default, here none, so
  // GoalConstraints() is a valid call. It has to be updated by hand when a field gains or loses
  // its default.
  qo::py::SetRecordSignature(m.attr("GoalConstraints"), 0);
  // The class is named by text, so the name must match the one given to Record. The lambda also
  // runs for GoalConstraints() with nothing set, which means that the checks have to let None
  // through.
  qo::mod::time_checks::CheckTimesAfterInit<planning_contracts::GoalConstraints>(m, "GoalConstraints", [](const planning_contracts::GoalConstraints& c) {
    // The call is made for its refusal alone: its result is dropped and the field keeps the object
    // the caller passed. The text names the record and the field for the error message.
    qo::py::ReadTime(c.max_time_ms, "GoalConstraints max_time_ms", qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_tokens, "GoalConstraints max_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    // A cost is not a time, yet it goes through the same reader as max_time_ms and not through
    // CheckCount, which is used for whole-number limits such as max_tokens.
    qo::py::ReadTime(c.max_cost, "GoalConstraints max_cost", qo::py::kKeptAsGiven);
  });
  // The default status is wrapped in py::object so that the attribute is fetched now and the
  // member itself is stored, not a lazy accessor. Constraints and metadata default to None, not to
  // an empty container, so readers must test for None before they look inside.
  qo::py::Record<planning_contracts::Goal>(m, "Goal", "What is to be planned.")
      .field("id", &planning_contracts::Goal::id)
      .field("description", &planning_contracts::Goal::description)
      .field("type", &planning_contracts::Goal::type)
      .field("priority", &planning_contracts::Goal::priority, py::int_(100))
      .field("constraints", &planning_contracts::Goal::constraints, kNone)
      .field("metadata", &planning_contracts::Goal::metadata, kNone)
      .field("parent_id", &planning_contracts::Goal::parent_id, kNone)
      .field("status", &planning_contracts::Goal::status, py::object(m.attr("GoalStatus").attr("CREATED")));
  // Three fields come without a default: id, description and type. Goal("g1", "tidy",
  // GoalType.USER) therefore gets priority 100, no constraints, no parent and the status CREATED.
  qo::py::SetRecordSignature(m.attr("Goal"), 3);
  qo::py::Record<planning_contracts::FeasibilityReport>(m, "FeasibilityReport", "Whether a goal can be reached and how hard it is.")
      .field("is_feasible", &planning_contracts::FeasibilityReport::is_feasible)
      .field("complexity_score", &planning_contracts::FeasibilityReport::complexity_score)
      .field("estimated_difficulty", &planning_contracts::FeasibilityReport::estimated_difficulty)
      .field("risks", &planning_contracts::FeasibilityReport::risks, kNewList)
      .field("recommendations", &planning_contracts::FeasibilityReport::recommendations, kNewList);
  qo::py::SetRecordSignature(m.attr("FeasibilityReport"), 3);
  // The record computes nothing. It has a complexity_score of its own beside the one inside its
  // feasibility report, and code that changes one has to change the other if they are to agree.
  qo::py::Record<planning_contracts::GoalModel>(m, "GoalModel", "The analysed form of a goal, from which tasks are made.")
      .field("goal", &planning_contracts::GoalModel::goal)
      .field("complexity_score", &planning_contracts::GoalModel::complexity_score)
      .field("feasibility", &planning_contracts::GoalModel::feasibility)
      .field("sub_goals", &planning_contracts::GoalModel::sub_goals, kNewList)
      .field("estimated_tasks", &planning_contracts::GoalModel::estimated_tasks, zero)
      .field("estimated_depth", &planning_contracts::GoalModel::estimated_depth, zero)
      .field("analysis_metadata", &planning_contracts::GoalModel::analysis_metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("GoalModel"), 3);

  // A task's type is a member of TaskType, which lives with its class: a task of texts and numbers
  // cannot be part of a cycle, so a fresh one stays out of the collector.
  qo::py::TreatInstancesAsPermanent(m.attr("TaskType"));
  // Fields that default to a new list can be appended to straight away, but metadata and sub_tasks
  // start as None. A new field needs a matching member in the C++ struct, a field call here and,
  // if C++ code is to read it through TaskView, a name in the view's list at the end of the
  // binder.
  qo::py::Record<planning_contracts::Task>(m, "Task", "One step of a plan.")
      .untracked_while_atomic()
      .field("id", &planning_contracts::Task::id)
      .field("name", &planning_contracts::Task::name)
      .field("type", &planning_contracts::Task::type)
      .field("description", &planning_contracts::Task::description, empty)
      .field("dependencies", &planning_contracts::Task::dependencies, kNewList)
      .field("preconditions", &planning_contracts::Task::preconditions, kNewList)
      .field("postconditions", &planning_contracts::Task::postconditions, kNewList)
      .field("estimated_tokens", &planning_contracts::Task::estimated_tokens, zero)
      .field("estimated_cost", &planning_contracts::Task::estimated_cost, zero_f)
      .field("estimated_time_ms", &planning_contracts::Task::estimated_time_ms, zero)
      .field("priority", &planning_contracts::Task::priority, py::int_(100))
      .field("metadata", &planning_contracts::Task::metadata, kNone)
      .field("sub_tasks", &planning_contracts::Task::sub_tasks, kNone)
      .field("condition", &planning_contracts::Task::condition, kNone)
      .field("max_iterations", &planning_contracts::Task::max_iterations, kNone)
      .field("timeout_ms", &planning_contracts::Task::timeout_ms, kNone)
      .field("required_permissions", &planning_contracts::Task::required_permissions, kNewList);
  // Counts id, name and type. Task("t1", "load", TaskType.ATOMIC) gets an empty description, zero
  // estimates, priority 100 and four separate empty lists.
  qo::py::SetRecordSignature(m.attr("Task"), 3);
  // Only the two limits are read here. The estimated tokens, cost and time are stored without a
  // check in this step.
  qo::mod::time_checks::CheckTimesAfterInit<planning_contracts::Task>(m, "Task", [](const planning_contracts::Task& t) {
    qo::py::ReadTime(t.timeout_ms, "Task timeout_ms", qo::py::kKeptAsGiven);
    qo::py::CheckCount(t.max_iterations, "Task max_iterations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  qo::py::Record<planning_contracts::TaskDependency>(m, "TaskDependency", "One dependency between two tasks.")
      .field("from_task_id", &planning_contracts::TaskDependency::from_task_id)
      .field("to_task_id", &planning_contracts::TaskDependency::to_task_id)
      .field("type", &planning_contracts::TaskDependency::type, py::object(m.attr("DependencyType").attr("FINISH_TO_START")))
      .field("condition", &planning_contracts::TaskDependency::condition, kNone);
  qo::py::SetRecordSignature(m.attr("TaskDependency"), 2);
  // Order, parallel groups and critical path are plain stored values, not derived from nodes and
  // edges. Whoever changes the nodes or edges has to recompute and assign the other three.
  qo::py::Record<planning_contracts::DependencyGraph>(m, "DependencyGraph", "The tasks of a goal with their dependencies.")
      .field("nodes", &planning_contracts::DependencyGraph::nodes, kNewDict)
      .field("edges", &planning_contracts::DependencyGraph::edges, kNewDict)
      .field("topological_order", &planning_contracts::DependencyGraph::topological_order, kNewList)
      .field("parallel_groups", &planning_contracts::DependencyGraph::parallel_groups, kNewList)
      .field("critical_path", &planning_contracts::DependencyGraph::critical_path, kNewList);
  qo::py::SetRecordSignature(m.attr("DependencyGraph"), 0);
  // A plan's strategy is a member of PlanningStrategyType or a text; its tasks and dependencies are
  // whatever the caller gave (a list of tasks keeps it tracked, as that list may come to hold the plan).
  qo::py::TreatInstancesAsPermanent(m.attr("PlanningStrategyType"));
  // Takes tasks and dependencies without a default, so a plan without dependencies must still be
  // given an empty container explicitly. Version starts at 1 and is not raised by the record when
  // a plan is changed or derived from a parent.
  qo::py::Record<planning_contracts::ExecutionPlan>(m, "ExecutionPlan", "A list of tasks, in order, with their dependencies.")
      .untracked_while_atomic()
      .field("id", &planning_contracts::ExecutionPlan::id)
      .field("goal_id", &planning_contracts::ExecutionPlan::goal_id)
      .field("tasks", &planning_contracts::ExecutionPlan::tasks)
      .field("dependencies", &planning_contracts::ExecutionPlan::dependencies)
      .field("strategy", &planning_contracts::ExecutionPlan::strategy)
      .field("version", &planning_contracts::ExecutionPlan::version, py::int_(1))
      .field("parent_plan_id", &planning_contracts::ExecutionPlan::parent_plan_id, kNone)
      .field("metadata", &planning_contracts::ExecutionPlan::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ExecutionPlan"), 5);

  // Overlaps with GoalConstraints in the token, cost, time and required-resource limits, but the
  // two are separate records and nothing here merges them. Code that honours both has to decide
  // which limit applies.
  qo::py::Record<planning_contracts::PlanningConstraints>(m, "PlanningConstraints",
                                         "Limits for a planning request; every field is optional.")
      .field("max_tokens", &planning_contracts::PlanningConstraints::max_tokens, kNone)
      .field("max_cost", &planning_contracts::PlanningConstraints::max_cost, kNone)
      .field("max_time_ms", &planning_contracts::PlanningConstraints::max_time_ms, kNone)
      .field("max_tasks", &planning_contracts::PlanningConstraints::max_tasks, kNone)
      .field("max_parallel", &planning_contracts::PlanningConstraints::max_parallel, kNone)
      .field("required_resources", &planning_contracts::PlanningConstraints::required_resources, kNone)
      .field("excluded_tasks", &planning_contracts::PlanningConstraints::excluded_tasks, kNone)
      .field("priority", &planning_contracts::PlanningConstraints::priority, kNone);
  qo::py::SetRecordSignature(m.attr("PlanningConstraints"), 0);
  // Covers the five numeric limits but not priority, which is stored as given. A new numeric limit
  // needs its own line here to be checked at construction.
  qo::mod::time_checks::CheckTimesAfterInit<planning_contracts::PlanningConstraints>(m, "PlanningConstraints", [](const planning_contracts::PlanningConstraints& c) {
    qo::py::ReadTime(c.max_time_ms, "PlanningConstraints max_time_ms", qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_tokens, "PlanningConstraints max_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::ReadTime(c.max_cost, "PlanningConstraints max_cost", qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_tasks, "PlanningConstraints max_tasks", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_parallel, "PlanningConstraints max_parallel", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Goal is the only required field, so PlanningRequest(goal) asks for one plan with a timeout of
  // 30.0 and leaves strategy, constraints, context and metadata as None.
  qo::py::Record<planning_contracts::PlanningRequest>(m, "PlanningRequest", "What an application asks the planning runtime to plan.")
      .field("goal", &planning_contracts::PlanningRequest::goal)
      .field("strategy", &planning_contracts::PlanningRequest::strategy, kNone)
      .field("constraints", &planning_contracts::PlanningRequest::constraints, kNone)
      .field("context", &planning_contracts::PlanningRequest::context, kNone)
      .field("max_plans", &planning_contracts::PlanningRequest::max_plans, py::int_(1))
      .field("timeout", &planning_contracts::PlanningRequest::timeout, py::float_(30.0))
      .field("metadata", &planning_contracts::PlanningRequest::metadata, kNone);
  qo::py::SetRecordSignature(m.attr("PlanningRequest"), 1);
  qo::mod::time_checks::CheckTimesAfterInit<planning_contracts::PlanningRequest>(m, "PlanningRequest", [](const planning_contracts::PlanningRequest& r) {
    qo::py::ReadTime(r.timeout, "PlanningRequest timeout", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_plans, "PlanningRequest max_plans", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // The six timings default to a float and the three counters to an integer, so PlanningMetrics()
  // can be built first and filled in by assignment as a call proceeds.
  qo::py::Record<planning_contracts::PlanningMetrics>(m, "PlanningMetrics", "Timings (milliseconds) and counts of one planning call.")
      .field("analysis_time_ms", &planning_contracts::PlanningMetrics::analysis_time_ms, zero_f)
      .field("decomposition_time_ms", &planning_contracts::PlanningMetrics::decomposition_time_ms, zero_f)
      .field("generation_time_ms", &planning_contracts::PlanningMetrics::generation_time_ms, zero_f)
      .field("validation_time_ms", &planning_contracts::PlanningMetrics::validation_time_ms, zero_f)
      .field("optimization_time_ms", &planning_contracts::PlanningMetrics::optimization_time_ms, zero_f)
      .field("total_time_ms", &planning_contracts::PlanningMetrics::total_time_ms, zero_f)
      .field("plans_generated", &planning_contracts::PlanningMetrics::plans_generated, zero)
      .field("plans_validated", &planning_contracts::PlanningMetrics::plans_validated, zero)
      .field("plans_rejected", &planning_contracts::PlanningMetrics::plans_rejected, zero);
  qo::py::SetRecordSignature(m.attr("PlanningMetrics"), 0);
  // The selected plan has no default although a call may end without one; the caller then passes
  // None explicitly. Nothing here checks that the selected plan is among plans.
  qo::py::Record<planning_contracts::PlanningResult>(m, "PlanningResult", "The answer to a planning request.")
      .field("plans", &planning_contracts::PlanningResult::plans)
      .field("selected_plan", &planning_contracts::PlanningResult::selected_plan)
      .field("goal", &planning_contracts::PlanningResult::goal)
      .field("status", &planning_contracts::PlanningResult::status)
      .field("metrics", &planning_contracts::PlanningResult::metrics)
      .field("metadata", &planning_contracts::PlanningResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("PlanningResult"), 5);

  // Severity defaults to the plain text "error", not to an enumeration member, as no severity
  // enumeration is defined here.
  qo::py::Record<planning_contracts::ValidationError>(m, "ValidationError",
                                     "One finding that makes a plan invalid (a record, never raised).")
      .field("code", &planning_contracts::ValidationError::code)
      .field("message", &planning_contracts::ValidationError::message)
      .field("task_id", &planning_contracts::ValidationError::task_id, kNone)
      .field("dependency", &planning_contracts::ValidationError::dependency, kNone)
      .field("severity", &planning_contracts::ValidationError::severity, py::str("error"));
  qo::py::SetRecordSignature(m.attr("ValidationError"), 2);
  qo::py::Record<planning_contracts::ValidationWarning>(m, "ValidationWarning", "One finding that leaves a plan valid.")
      .field("code", &planning_contracts::ValidationWarning::code)
      .field("message", &planning_contracts::ValidationWarning::message)
      .field("task_id", &planning_contracts::ValidationWarning::task_id, kNone);
  qo::py::SetRecordSignature(m.attr("ValidationWarning"), 2);
  // The caller sets is_valid; it is not worked out from errors. ValidationResult(True) has empty
  // lists, and appending an error later leaves is_valid as True.
  qo::py::Record<planning_contracts::ValidationResult>(m, "ValidationResult", "The report of one plan validation.")
      .field("is_valid", &planning_contracts::ValidationResult::is_valid)
      .field("errors", &planning_contracts::ValidationResult::errors, kNewList)
      .field("warnings", &planning_contracts::ValidationResult::warnings, kNewList)
      .field("metadata", &planning_contracts::ValidationResult::metadata, kNewDict);
  qo::py::SetRecordSignature(m.attr("ValidationResult"), 1);

  qo::py::Record<planning_contracts::TaskCostEstimate>(m, "TaskCostEstimate", "The estimated cost of one task.")
      .field("task_id", &planning_contracts::TaskCostEstimate::task_id)
      .field("estimated_tokens", &planning_contracts::TaskCostEstimate::estimated_tokens, zero)
      .field("estimated_cost", &planning_contracts::TaskCostEstimate::estimated_cost, zero_f)
      .field("estimated_time_ms", &planning_contracts::TaskCostEstimate::estimated_time_ms, zero)
      .field("confidence", &planning_contracts::TaskCostEstimate::confidence, py::float_(1.0));
  qo::py::SetRecordSignature(m.attr("TaskCostEstimate"), 1);
  // Totals are not summed from task_estimates. With two estimates of 100 and 50 tokens,
  // total_tokens stays 0 until the caller passes or assigns 150.
  qo::py::Record<planning_contracts::CostEstimate>(m, "CostEstimate", "The estimated cost of a whole plan.")
      .field("total_tokens", &planning_contracts::CostEstimate::total_tokens, zero)
      .field("total_cost", &planning_contracts::CostEstimate::total_cost, zero_f)
      .field("total_time_ms", &planning_contracts::CostEstimate::total_time_ms, zero)
      .field("task_estimates", &planning_contracts::CostEstimate::task_estimates, kNewList);
  qo::py::SetRecordSignature(m.attr("CostEstimate"), 0);
  // The percentage is not computed from the other two numbers: OptimizationImprovement("cost", 10,
  // 8) reports 0.0 unless the caller supplies the gain.
  qo::py::Record<planning_contracts::OptimizationImprovement>(m, "OptimizationImprovement", "The gain on one objective.")
      .field("objective", &planning_contracts::OptimizationImprovement::objective)
      .field("original", &planning_contracts::OptimizationImprovement::original)
      .field("optimized", &planning_contracts::OptimizationImprovement::optimized)
      .field("improvement_pct", &planning_contracts::OptimizationImprovement::improvement_pct, zero_f);
  qo::py::SetRecordSignature(m.attr("OptimizationImprovement"), 3);
  // The two costs and the improvements are stored side by side without being compared, so the code
  // that builds the record has to keep them consistent.
  qo::py::Record<planning_contracts::OptimizedPlan>(m, "OptimizedPlan", "A plan after optimisation, with its costs before and after.")
      .field("plan", &planning_contracts::OptimizedPlan::plan)
      .field("original_cost", &planning_contracts::OptimizedPlan::original_cost)
      .field("optimized_cost", &planning_contracts::OptimizedPlan::optimized_cost)
      .field("improvements", &planning_contracts::OptimizedPlan::improvements, kNewList)
      .field("objectives", &planning_contracts::OptimizedPlan::objectives, kNewList);
  qo::py::SetRecordSignature(m.attr("OptimizedPlan"), 3);
  // Identifies the plan and task by id instead of holding the records. A None task_id leaves the
  // event tied to the plan alone, and reason defaults to empty text, not None.
  qo::py::Record<planning_contracts::ReplanEvent>(m, "ReplanEvent", "An event that calls for a plan to be made again.")
      .field("event_type", &planning_contracts::ReplanEvent::event_type)
      .field("plan_id", &planning_contracts::ReplanEvent::plan_id)
      .field("task_id", &planning_contracts::ReplanEvent::task_id, kNone)
      .field("reason", &planning_contracts::ReplanEvent::reason, empty)
      .field("context", &planning_contracts::ReplanEvent::context, kNone);
  qo::py::SetRecordSignature(m.attr("ReplanEvent"), 2);
  // Kept for the process, like the classes they read.
  planning_contracts::task_view = new qo::py::RecordView(
      m.attr("Task"), {"id", "name", "type", "description", "dependencies", "preconditions", "postconditions",
                       "estimated_tokens", "estimated_cost", "estimated_time_ms", "priority", "metadata", "sub_tasks",
                       "condition", "max_iterations", "timeout_ms", "required_permissions"});
  // Fields are listed by name in the order of the ExecutionPlan registration, as for Task above. A
  // renamed field has to be changed in both places. This comes last because the class must already
  // be an attribute of the module.
  planning_contracts::plan_view = new qo::py::RecordView(m.attr("ExecutionPlan"), {"id", "goal_id", "tasks", "dependencies", "strategy",
                                                                  "version", "parent_plan_id", "metadata"});
}

}  // namespace qo::modules
