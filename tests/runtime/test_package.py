import importlib

import quarlo.runtime as runtime
from quarlo.runtime.errors import PipelineError, StageExecutionError

NAMES = [
    ("PipelineExecutor", "quarlo.runtime.pipeline"), ("RuntimeContext", "quarlo.runtime.context"),
    ("RuntimePolicy", "quarlo.runtime.policy"), ("ExecutionBudget", "quarlo.runtime.budget"),
    ("BudgetPolicy", "quarlo.runtime.policy"), ("CancellationToken", "quarlo.runtime.cancellation"),
    ("ExecutionStrategy", "quarlo.runtime.strategy"), ("SequentialStrategy", "quarlo.runtime.strategy"),
    ("Stage", "quarlo.runtime.stages.base"), ("StageResult", "quarlo.runtime.stages.base"),
    ("StageStatus", "quarlo.runtime.stages.base"), ("PipelineHook", "quarlo.runtime.hooks.base"),
    ("StageHook", "quarlo.runtime.hooks.base"), ("Interceptor", "quarlo.runtime.interceptors.base"),
    ("SecretRef", "quarlo.runtime.secrets"), ("SecretStore", "quarlo.runtime.secrets"),
    ("RetryPolicy", "quarlo.runtime.policy"), ("TimeoutPolicy", "quarlo.runtime.policy"),
    ("ConcurrencyPolicy", "quarlo.runtime.policy"), ("PriorityPolicy", "quarlo.runtime.policy"),
    ("PipelineError", "quarlo.runtime.errors"), ("PipelineTimeoutError", "quarlo.runtime.errors"),
    ("StageExecutionError", "quarlo.runtime.errors"), ("StageTimeoutError", "quarlo.runtime.errors"),
    ("ValidationError", "quarlo.runtime.errors"), ("CancellationError", "quarlo.runtime.errors"),
    ("BudgetExceededError", "quarlo.runtime.errors"), ("SecretNotFoundError", "quarlo.runtime.errors"),
    ("SecretStoreNotConfiguredError", "quarlo.runtime.errors"), ("PermissionDeniedError", "quarlo.runtime.errors"),
]


def test_public_names_in_order_are_the_defining_modules_types():
    assert runtime.__all__ == [name for name, _ in NAMES]
    for name, module in NAMES:
        assert getattr(runtime, name) is getattr(importlib.import_module(module), name)


def test_left_out_names_and_the_exception_named_pipeline_error():
    for name in ("RuntimeExecutionError", "build_pipeline", "ValidationStage", "ExecutionStage"):
        assert name not in runtime.__all__
    try:
        raise StageExecutionError("s", "r")
    except runtime.PipelineError as e:
        assert isinstance(e, PipelineError)


def test_sub_packages_export_their_interfaces():
    import quarlo.runtime.hooks as hooks
    import quarlo.runtime.interceptors as interceptors
    import quarlo.runtime.stages as stages
    assert stages.__all__ == ["Stage", "StageResult", "StageStatus"]
    assert hooks.__all__ == ["PipelineHook", "StageHook"] and interceptors.__all__ == ["Interceptor"]
    assert stages.Stage is runtime.Stage and hooks.StageHook is runtime.StageHook
