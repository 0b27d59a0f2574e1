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


def test_public_callables_have_signatures_and_python_argument_errors():
    import inspect

    import pytest

    from quarlo.runtime.factory import build_pipeline
    from quarlo.runtime.stages.execution import ExecutionStage

    expected = {
        runtime.PipelineExecutor: "(stages=None, strategy=None, policy=None)",
        runtime.PipelineExecutor.add_stage: "(self, stage, position=None)",
        runtime.PipelineExecutor.execute: "(self, request, context=None)",
        build_pipeline: "(registry=None, policy=None)",
        runtime.ExecutionBudget.consume: "(self, tokens=0, cost=0.0)",
        runtime.CancellationToken.register_callback: "(self, callback)",
        runtime.RuntimeContext.get_secret: "(self, name: 'str')",
        runtime.RuntimeContext.record_error: "(self, stage, error, retryable=False)",
        runtime.RetryPolicy.get_delay: "(self, attempt)",
        ExecutionStage: "(registry=None)",
    }
    for obj, text in expected.items():
        assert str(inspect.signature(obj)) == text, obj
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'stage'"):
        runtime.PipelineExecutor().add_stage()
    with pytest.raises(TypeError, match="unexpected keyword argument 'registy'"):
        build_pipeline(registy=None)
