from typing import Any

from quarlo.tools.contracts import ToolRuntimeResult

class ToolExecutionRecord:
    call_id: str
    tool_name: str
    success: bool
    latency_ms: float
    provider: str
    error_code: str | None
    def __init__(self, call_id: str, tool_name: str, success: bool, latency_ms: float, provider: str,
                 error_code: str | None = None) -> None: ...

class ToolObservability:
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[ToolExecutionRecord]: ...
    def record_execution(self, result: ToolRuntimeResult) -> None: ...
    def get_stats(self, tool_name: str | None = None) -> dict[str, Any]: ...
