// quarlo.runtime: the runtimes (model, prompt, agent, knowledge, ...), one sub-package each, and the
// public names of the request pipeline and its per-request services.
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Publishes the request pipeline's public names on the package without importing the modules that
// define them. The table maps each defining module to the names it supplies; looking up
// PipelineExecutor, for example, loads quarlo.runtime.pipeline at that moment. Importing the
// package thus stays cheap, and an import error in one of those modules surfaces at the first
// lookup of its names instead of when the package loads. The export list then declares the same
// names as public.
void BindRuntime(py::module_& m) {
  m.doc() =
      "The runtimes of quarlo, one sub-package each, and the request pipeline: PipelineExecutor with its\n"
      "runtime context, policies, budget, cancellation token, stages, hooks, interceptors, secrets and errors.";
  // Each defining module is loaded on the first lookup of one of its names.
  qo::py::BindOnFirstLookup(m, {
      {"quarlo.runtime.budget", {"ExecutionBudget"}},
      {"quarlo.runtime.cancellation", {"CancellationToken"}},
      {"quarlo.runtime.context", {"RuntimeContext"}},
      {"quarlo.runtime.errors",
       {"PipelineError", "PipelineTimeoutError", "StageExecutionError",
        "StageTimeoutError", "ValidationError", "CancellationError",
        "BudgetExceededError", "SecretNotFoundError", "SecretStoreNotConfiguredError",
        "PermissionDeniedError"}},
      {"quarlo.runtime.hooks.base", {"PipelineHook", "StageHook"}},
      {"quarlo.runtime.interceptors.base", {"Interceptor"}},
      {"quarlo.runtime.pipeline", {"PipelineExecutor"}},
      {"quarlo.runtime.policy",
       {"RuntimePolicy", "BudgetPolicy", "RetryPolicy", "TimeoutPolicy",
        "ConcurrencyPolicy", "PriorityPolicy"}},
      {"quarlo.runtime.secrets", {"SecretRef", "SecretStore"}},
      {"quarlo.runtime.stages.base", {"Stage", "StageResult", "StageStatus"}},
      {"quarlo.runtime.strategy", {"ExecutionStrategy", "SequentialStrategy"}},
  });
  // Must hold the same names as the lookup table above, in any order. A name listed only here
  // would be advertised with no module to supply it, and one listed only in the table would
  // resolve but stay out of the exports.
  qo::py::SetExports(m, {"PipelineExecutor", "RuntimeContext", "RuntimePolicy", "ExecutionBudget", "BudgetPolicy",
                         "CancellationToken", "ExecutionStrategy", "SequentialStrategy", "Stage", "StageResult",
                         "StageStatus", "PipelineHook", "StageHook", "Interceptor", "SecretRef", "SecretStore",
                         "RetryPolicy", "TimeoutPolicy", "ConcurrencyPolicy", "PriorityPolicy", "PipelineError",
                         "PipelineTimeoutError", "StageExecutionError", "StageTimeoutError", "ValidationError",
                         "CancellationError", "BudgetExceededError", "SecretNotFoundError",
                         "SecretStoreNotConfiguredError", "PermissionDeniedError"});
}

}  // namespace qo::modules
