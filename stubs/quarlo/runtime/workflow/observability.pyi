from typing import Any

from quarlo.runtime.workflow.contracts import WorkflowResult

__all__ = ["WorkflowObservability", "WorkflowExecutionRecord"]

class WorkflowExecutionRecord:
    workflow_name: str
    status: str
    nodes_executed: int
    nodes_succeeded: int
    nodes_failed: int
    total_duration_ms: float
    cost: float
    def __init__(self, workflow_name: str, status: str, nodes_executed: int, nodes_succeeded: int, nodes_failed: int,
                 total_duration_ms: float, cost: float) -> None: ...

class WorkflowObservability:
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[WorkflowExecutionRecord]: ...
    @property
    def _records(self) -> list[WorkflowExecutionRecord]: ...
    def record_execution(self, result: WorkflowResult) -> None: ...
    def get_stats(self) -> dict[str, Any]: ...
