"""The runtimes of quarlo, one sub-package each, and the request pipeline: PipelineExecutor with its
runtime context, policies, budget, cancellation token, stages, hooks, interceptors, secrets and errors."""
from quarlo.runtime.budget import ExecutionBudget as ExecutionBudget
from quarlo.runtime.cancellation import CancellationToken as CancellationToken
from quarlo.runtime.context import RuntimeContext as RuntimeContext
from quarlo.runtime.errors import (
    BudgetExceededError as BudgetExceededError,
    CancellationError as CancellationError,
    PermissionDeniedError as PermissionDeniedError,
    PipelineError as PipelineError,
    PipelineTimeoutError as PipelineTimeoutError,
    SecretNotFoundError as SecretNotFoundError,
    SecretStoreNotConfiguredError as SecretStoreNotConfiguredError,
    StageExecutionError as StageExecutionError,
    StageTimeoutError as StageTimeoutError,
    ValidationError as ValidationError,
)
from quarlo.runtime.hooks.base import PipelineHook as PipelineHook, StageHook as StageHook
from quarlo.runtime.interceptors.base import Interceptor as Interceptor
from quarlo.runtime.pipeline import PipelineExecutor as PipelineExecutor
from quarlo.runtime.policy import (
    BudgetPolicy as BudgetPolicy,
    ConcurrencyPolicy as ConcurrencyPolicy,
    PriorityPolicy as PriorityPolicy,
    RetryPolicy as RetryPolicy,
    RuntimePolicy as RuntimePolicy,
    TimeoutPolicy as TimeoutPolicy,
)
from quarlo.runtime.secrets import SecretRef as SecretRef, SecretStore as SecretStore
from quarlo.runtime.stages.base import Stage as Stage, StageResult as StageResult, StageStatus as StageStatus
from quarlo.runtime.strategy import ExecutionStrategy as ExecutionStrategy, SequentialStrategy as SequentialStrategy

__all__ = [
    "PipelineExecutor", "RuntimeContext", "RuntimePolicy", "ExecutionBudget", "BudgetPolicy", "CancellationToken",
    "ExecutionStrategy", "SequentialStrategy", "Stage", "StageResult", "StageStatus", "PipelineHook", "StageHook",
    "Interceptor", "SecretRef", "SecretStore", "RetryPolicy", "TimeoutPolicy", "ConcurrencyPolicy", "PriorityPolicy",
    "PipelineError", "PipelineTimeoutError", "StageExecutionError", "StageTimeoutError", "ValidationError",
    "CancellationError", "BudgetExceededError", "SecretNotFoundError", "SecretStoreNotConfiguredError",
    "PermissionDeniedError",
]
