"""Statistics over tool execution results."""
from typing import Any

from quarlo.tools.contracts import ToolRuntimeResult

class ToolExecutionRecord:
    """One recorded tool run."""
    call_id: str
    tool_name: str
    success: bool
    latency_ms: float
    provider: str
    error_code: str | None
    def __init__(self, call_id: str, tool_name: str, success: bool, latency_ms: float, provider: str,
                 error_code: str | None = None) -> None: ...

class ToolObservability:
    """An in-memory log of tool runs with summary statistics."""
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[ToolExecutionRecord]:
        """The recorded runs, in recording order (the list itself)."""
    def record_execution(self, result: ToolRuntimeResult) -> None:
        """Records the call id, tool name, success, latency, provider and error code of a result."""
    def get_stats(self, tool_name: str | None = None) -> dict[str, Any]:
        """total, success, failure and avg_latency_ms over the records in scope."""
