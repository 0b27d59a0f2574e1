"""The exceptions of the request pipeline and of its per-request services."""
from typing import Any, Mapping, Sequence

from quarlo.errors.base import QuarloError

class RuntimeExecutionError(QuarloError):
    """Root of the request pipeline's exceptions; built like QuarloError (message, code, details)."""

class PipelineError(RuntimeExecutionError):
    """A failure of the pipeline, optionally tied to a stage.

    `details` is a copy of the given mapping with `stage` added when a non-empty stage is given;
    the `stage` property returns the stage as given."""
    def __init__(self, message: str, stage: str | None = None, code: str = "PIPELINE_ERROR",
                 details: Mapping[str, Any] | None = None) -> None: ...
    @property
    def stage(self) -> str | None:
        """The stage the failure belongs to, or None."""

class PipelineTimeoutError(PipelineError):
    """A pipeline run exceeded its time-out."""
    def __init__(self, request_id: str, timeout_ms: float) -> None: ...

class StageExecutionError(PipelineError):
    """A stage failed; `details` name the reason and the cause."""
    def __init__(self, stage: str, reason: str, cause: BaseException | None = None) -> None: ...

class StageTimeoutError(PipelineError):
    """A stage exceeded its time-out."""
    def __init__(self, stage: str, timeout_ms: float) -> None: ...

class ValidationError(PipelineError):
    """A request failed the pipeline's validation."""
    def __init__(self, field: str, reason: str) -> None: ...

class CancellationError(RuntimeExecutionError):
    """The request was cancelled through its cancellation token."""
    def __init__(self, request_id: str) -> None: ...

class BudgetExceededError(RuntimeExecutionError):
    """The request's execution budget is spent; `details` carry the failed checks and the budget's figures."""
    def __init__(self, exceeded_items: Sequence[str], budget: Mapping[str, Any]) -> None: ...

class SecretNotFoundError(RuntimeExecutionError):
    """No secret reference is registered under the name."""
    def __init__(self, name: str) -> None: ...

class SecretStoreNotConfiguredError(RuntimeExecutionError):
    """A secret was asked for while no secret store is set."""
    def __init__(self) -> None: ...

class PermissionDeniedError(RuntimeExecutionError):
    """The user lacks a permission that a stage requires."""
    def __init__(self, stage: str, required: Sequence[str], actual: Sequence[str]) -> None: ...
