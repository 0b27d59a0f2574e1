// quarlo.runtime.planning.interfaces: the nine abstract interfaces of goal planning's components.
// They hold no state; every operation is abstract and its own body gives None. Only plan, replan
// and health_check of PlanningRuntimeInterface are coroutines.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines, at import, the abstract Python classes that planning components implement. Each is
// built in the same order: MakeAbstractClass opens it, the member helpers add its operations with
// a parameter text and a doc string, and FinishAbstractClass closes it. The signatures fit
// together as a chain: a goal becomes a goal model, the model becomes tasks, tasks and a
// dependency map become an ExecutionPlan, and validators, optimizers and estimators work on that
// plan.
void BindRuntimePlanningInterfaces(py::module_& m) {
  using qo::py::AbstractAsyncMethod;
  using qo::py::AbstractMethod;
  using qo::py::AbstractProperty;
  using qo::py::FinishAbstractClass;
  using qo::py::MakeAbstractClass;
  m.doc() = "The abstract interfaces of goal planning's components.";

  py::object runtime = MakeAbstractClass(m, "PlanningRuntimeInterface",
                                         "The planning facade: plans and replans goals, looks plans up.");
  // The third argument is the Python parameter list as text, with self and any defaults written
  // out. Callers have to await plan and replan, but not the lookups get_plan and list_plans.
  AbstractAsyncMethod(runtime, "plan", "self, request", "Plans the request's goal; gives a PlanningResult.");
  AbstractAsyncMethod(runtime, "replan", "self, plan_id, event",
                      "Plans again after a ReplanEvent; gives a PlanningResult.");
  AbstractMethod(runtime, "get_plan", "self, plan_id", "The ExecutionPlan stored under plan_id, or None.");
  AbstractMethod(runtime, "list_plans", "self, goal_id=None", "The stored ExecutionPlans (a list).");
  AbstractAsyncMethod(runtime, "health_check", "self", "Whether the runtime is healthy.");
  FinishAbstractClass(runtime);

  py::object analyzer =
      MakeAbstractClass(m, "GoalAnalyzerInterface", "Analyses goals into goal models and rates their feasibility.");
  AbstractMethod(analyzer, "analyze", "self, goal", "Gives the GoalModel of a goal.");
  // The default of None is repeated by GoalAnalyzer's own binding, so a call that leaves the
  // constraints out works the same against both.
  AbstractMethod(analyzer, "assess_feasibility", "self, goal_model, constraints=None",
                 "Gives the FeasibilityReport of a goal model under optional PlanningConstraints.");
  FinishAbstractClass(analyzer);

  py::object decomposer =
      MakeAbstractClass(m, "TaskDecomposerInterface", "Turns goal models into tasks and tasks into a graph.");
  AbstractMethod(decomposer, "decompose", "self, goal_model", "Gives the tasks (a list of Task) of a goal model.");
  AbstractMethod(decomposer, "build_dependency_graph", "self, tasks", "Gives the DependencyGraph of the tasks.");
  FinishAbstractClass(decomposer);

  py::object generator = MakeAbstractClass(m, "PlanGeneratorInterface", "Generates execution plans from tasks.");
  // The dependencies are a plain mapping here, not the DependencyGraph record that
  // build_dependency_graph gives. PlanValidator later reads that mapping from the plan, so its
  // shape matters beyond this call.
  AbstractMethod(generator, "generate", "self, tasks, dependencies, constraints=None",
                 "Gives an ExecutionPlan of the tasks and their dependencies (task id -> ids it depends on).");
  FinishAbstractClass(generator);

  py::object validator = MakeAbstractClass(m, "PlanValidatorInterface", "Validates execution plans.");
  // Problems in a plan belong in the result: PlanValidator lists them under errors and warnings
  // and does not raise for a bad dependency.
  AbstractMethod(validator, "validate", "self, plan", "Gives the ValidationResult of a plan.");
  FinishAbstractClass(validator);

  py::object optimizer =
      MakeAbstractClass(m, "PlanOptimizerInterface", "Optimises plans and estimates what they cost.");
  AbstractMethod(optimizer, "optimize", "self, plan, objectives",
                 "Gives an OptimizedPlan pursuing a list of OptimizationObjective.");
  // PlanOptimizer's optimize calls this operation on self, so an implementation that replaces it
  // also changes the costs optimize reports.
  AbstractMethod(optimizer, "estimate_cost", "self, plan", "Gives the CostEstimate of a plan.");
  FinishAbstractClass(optimizer);

  py::object strategy =
      MakeAbstractClass(m, "PlanningStrategyInterface", "A named way of generating plans.");
  // A property, so it is read as strategy.name without a call.
  AbstractProperty(strategy, "name", "The strategy's name.");
  // Takes the same parameters as PlanGeneratorInterface.generate, so a caller can use a strategy
  // where it would use a generator.
  AbstractMethod(strategy, "generate", "self, tasks, dependencies, constraints=None",
                 "Gives an ExecutionPlan of the tasks and their dependencies (task id -> ids it depends on).");
  AbstractMethod(strategy, "is_applicable", "self, goal_model, constraints=None",
                 "Whether the strategy applies to a goal model under optional PlanningConstraints.");
  FinishAbstractClass(strategy);

  py::object estimator = MakeAbstractClass(m, "CostEstimatorInterface", "Estimates the cost of plans and tasks.");
  AbstractMethod(estimator, "estimate", "self, plan", "Gives the CostEstimate of a plan.");
  AbstractMethod(estimator, "estimate_task", "self, task", "Gives the TaskCostEstimate of a task.");
  FinishAbstractClass(estimator);

  py::object registry = MakeAbstractClass(m, "PlanRegistryInterface", "Keeps execution plans.");
  AbstractMethod(registry, "register", "self, plan", "Stores a plan; gives nothing.");
  // An unknown id gives None instead of an exception, as with get_plan of the runtime, so callers
  // must test the result.
  AbstractMethod(registry, "get", "self, plan_id", "The ExecutionPlan stored under plan_id, or None.");
  AbstractMethod(registry, "search", "self, tags=None, category=None",
                 "The stored plans matching the tags and category (a list).");
  FinishAbstractClass(registry);
}

}  // namespace qo::modules
