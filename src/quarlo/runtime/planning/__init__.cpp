// quarlo.runtime.planning: the public entry to goal planning. The body loads the goal-planning
// modules in a fixed order and re-exports their names; the query and retrieval planning modules
// of the package are reached by their own paths and are neither imported nor re-exported here.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimePlanning(py::module_& m) {
  m.doc() = "Goal planning: goals, tasks and execution plans, the planning runtime and its components.";
  using qo::py::ImportNames;
  ImportNames(m, "quarlo.runtime.planning.contracts",
              {"CostEstimate", "DependencyGraph", "DependencyType", "ExecutionPlan", "FeasibilityReport", "Goal",
               "GoalConstraints", "GoalModel", "GoalStatus", "GoalType", "OptimizationImprovement",
               "OptimizationObjective", "OptimizedPlan", "PlanningConstraints", "PlanningMetrics", "PlanningRequest",
               "PlanningResult", "PlanningStatus", "PlanningStrategyType", "ReplanEvent", "ReplanEventType", "Task",
               "TaskCostEstimate", "TaskDependency", "TaskStatus", "TaskType", "ValidationError", "ValidationWarning",
               "ValidationResult"});
  ImportNames(m, "quarlo.runtime.planning.errors",
              {"PlanningNotFoundError", "PlanningReplanError", "PlanningStrategyError", "PlanningTimeoutError",
               "PlanningValidationError"});
  ImportNames(m, "quarlo.runtime.planning.goal", {"GoalAnalyzer"});
  ImportNames(m, "quarlo.runtime.planning.interfaces",
              {"CostEstimatorInterface", "GoalAnalyzerInterface", "PlanGeneratorInterface", "PlanOptimizerInterface",
               "PlanRegistryInterface", "PlanValidatorInterface", "PlanningRuntimeInterface",
               "PlanningStrategyInterface", "TaskDecomposerInterface"});
  ImportNames(m, "quarlo.runtime.planning.observability", {"PlanningObservability"});
  ImportNames(m, "quarlo.runtime.planning.plan", {"PlanGenerator", "PlanOptimizer", "PlanValidator"});
  ImportNames(m, "quarlo.runtime.planning.registry", {"InMemoryPlanRegistry"});
  ImportNames(m, "quarlo.runtime.planning.runtime", {"PlanningRuntime"});
  ImportNames(m, "quarlo.runtime.planning.strategies", {"DAGStrategy", "SequentialStrategy"});
  ImportNames(m, "quarlo.runtime.planning.task", {"TaskDecomposer"});
  qo::py::SetExports(
      m, {"CostEstimate", "DependencyGraph", "DependencyType", "ExecutionPlan", "FeasibilityReport", "Goal",
          "GoalConstraints", "GoalModel", "GoalStatus", "GoalType", "OptimizationImprovement",
          "OptimizationObjective", "OptimizedPlan", "PlanningConstraints", "PlanningMetrics", "PlanningRequest",
          "PlanningResult", "PlanningStatus", "PlanningStrategyType", "ReplanEvent", "ReplanEventType", "Task",
          "TaskCostEstimate", "TaskDependency", "TaskStatus", "TaskType", "ValidationError", "ValidationWarning",
          "ValidationResult", "PlanningNotFoundError", "PlanningReplanError", "PlanningStrategyError",
          "PlanningTimeoutError", "PlanningValidationError", "CostEstimatorInterface", "GoalAnalyzerInterface",
          "PlanGeneratorInterface", "PlanOptimizerInterface", "PlanRegistryInterface", "PlanValidatorInterface",
          "PlanningRuntimeInterface", "PlanningStrategyInterface", "TaskDecomposerInterface", "GoalAnalyzer",
          "TaskDecomposer", "PlanGenerator", "PlanOptimizer", "PlanValidator", "DAGStrategy", "SequentialStrategy",
          "InMemoryPlanRegistry", "PlanningRuntime", "PlanningObservability"});
}

}  // namespace qo::modules
