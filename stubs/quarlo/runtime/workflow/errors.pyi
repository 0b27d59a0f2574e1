"""The workflow exceptions: WorkflowError, the family's base under QuarloError, and its five kinds."""
from quarlo.errors.base import QuarloError

__all__ = ["WorkflowError", "WorkflowNotFoundError", "WorkflowValidationError", "WorkflowTimeoutError",
           "WorkflowNodeFailedError", "WorkflowCancelledError"]

class WorkflowError(QuarloError):
    """Base of the workflow exceptions; built as QuarloError is."""

class WorkflowNotFoundError(WorkflowError):
    """No workflow is registered under the name."""
    def __init__(self, name: str) -> None: ...

class WorkflowValidationError(WorkflowError):
    """A workflow failed validation."""
    def __init__(self, reason: str) -> None: ...

class WorkflowTimeoutError(WorkflowError):
    """A workflow run exceeded its time-out."""
    def __init__(self, workflow_id: str, timeout_ms: float) -> None: ...

class WorkflowNodeFailedError(WorkflowError):
    """A node of a workflow failed."""
    def __init__(self, node_name: str, reason: str) -> None: ...

class WorkflowCancelledError(WorkflowError):
    """A workflow run was cancelled."""
    def __init__(self, workflow_id: str) -> None: ...
