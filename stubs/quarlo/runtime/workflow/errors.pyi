from quarlo.errors.base import QuarloError

__all__ = ["WorkflowError", "WorkflowNotFoundError", "WorkflowValidationError", "WorkflowTimeoutError",
           "WorkflowNodeFailedError", "WorkflowCancelledError"]

class WorkflowError(QuarloError): ...

class WorkflowNotFoundError(WorkflowError):
    def __init__(self, name: str) -> None: ...

class WorkflowValidationError(WorkflowError):
    def __init__(self, reason: str) -> None: ...

class WorkflowTimeoutError(WorkflowError):
    def __init__(self, workflow_id: str, timeout_ms: float) -> None: ...

class WorkflowNodeFailedError(WorkflowError):
    def __init__(self, node_name: str, reason: str) -> None: ...

class WorkflowCancelledError(WorkflowError):
    def __init__(self, workflow_id: str) -> None: ...
