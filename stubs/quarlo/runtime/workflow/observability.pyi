"""An in-memory log of finished workflow runs that applications feed."""
from typing import Any

from quarlo.runtime.workflow.contracts import WorkflowResult

__all__ = ["WorkflowObservability", "WorkflowExecutionRecord"]

class WorkflowExecutionRecord:
    """The summary of one finished workflow run."""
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
    """An in-memory log of workflow results: one record per result handed to it, never trimmed."""
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[WorkflowExecutionRecord]:
        """The log's own list of records, oldest first (not a copy)."""
    @property
    def _records(self) -> list[WorkflowExecutionRecord]: ...
    def record_execution(self, result: WorkflowResult) -> None:
        """Appends one record built from the WorkflowResult."""
    def get_stats(self) -> dict[str, Any]:
        """A new dict {"total_executions": the number of records}."""
