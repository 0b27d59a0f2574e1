// quarlo.runtime: the runtimes (model, prompt, agent, knowledge, ...), one sub-package each, and the
// public names of the request pipeline and its per-request services.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntime(py::module_& m) {
  m.doc() =
      "The runtimes of quarlo, one sub-package each, and the request pipeline: PipelineExecutor with its\n"
      "runtime context, policies, budget, cancellation token, stages, hooks, interceptors, secrets and errors.";
  // The defining modules, in the order of their module paths.
  for (const char* module :
       {"quarlo.runtime.budget", "quarlo.runtime.cancellation", "quarlo.runtime.context", "quarlo.runtime.errors",
        "quarlo.runtime.hooks.base", "quarlo.runtime.interceptors.base", "quarlo.runtime.pipeline",
        "quarlo.runtime.policy", "quarlo.runtime.secrets", "quarlo.runtime.stages.base", "quarlo.runtime.strategy"}) {
    py::module_::import(module);
  }
  struct Name {
    const char* module;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {"quarlo.runtime.pipeline", "PipelineExecutor"},
      {"quarlo.runtime.context", "RuntimeContext"},
      {"quarlo.runtime.policy", "RuntimePolicy"},
      {"quarlo.runtime.budget", "ExecutionBudget"},
      {"quarlo.runtime.policy", "BudgetPolicy"},
      {"quarlo.runtime.cancellation", "CancellationToken"},
      {"quarlo.runtime.strategy", "ExecutionStrategy"},
      {"quarlo.runtime.strategy", "SequentialStrategy"},
      {"quarlo.runtime.stages.base", "Stage"},
      {"quarlo.runtime.stages.base", "StageResult"},
      {"quarlo.runtime.stages.base", "StageStatus"},
      {"quarlo.runtime.hooks.base", "PipelineHook"},
      {"quarlo.runtime.hooks.base", "StageHook"},
      {"quarlo.runtime.interceptors.base", "Interceptor"},
      {"quarlo.runtime.secrets", "SecretRef"},
      {"quarlo.runtime.secrets", "SecretStore"},
      {"quarlo.runtime.policy", "RetryPolicy"},
      {"quarlo.runtime.policy", "TimeoutPolicy"},
      {"quarlo.runtime.policy", "ConcurrencyPolicy"},
      {"quarlo.runtime.policy", "PriorityPolicy"},
      {"quarlo.runtime.errors", "PipelineError"},
      {"quarlo.runtime.errors", "PipelineTimeoutError"},
      {"quarlo.runtime.errors", "StageExecutionError"},
      {"quarlo.runtime.errors", "StageTimeoutError"},
      {"quarlo.runtime.errors", "ValidationError"},
      {"quarlo.runtime.errors", "CancellationError"},
      {"quarlo.runtime.errors", "BudgetExceededError"},
      {"quarlo.runtime.errors", "SecretNotFoundError"},
      {"quarlo.runtime.errors", "SecretStoreNotConfiguredError"},
      {"quarlo.runtime.errors", "PermissionDeniedError"},
  };
  py::list all;
  for (const Name& n : kNames) {
    qo::py::ImportNameAs(m, n.module, n.name, n.name);
    all.append(n.name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
