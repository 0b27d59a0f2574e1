from typing import Any

from quarlo.runtime.agent.contracts import AgentResult

class AgentExecutionRecord:
    agent_name: str
    agent_type: str
    status: str
    iterations: int
    tool_calls_count: int
    cost: float
    def __init__(self, agent_name: str, agent_type: str, status: str, iterations: int, tool_calls_count: int,
                 cost: float) -> None: ...

class AgentObservability:
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[AgentExecutionRecord]: ...
    def record_execution(self, result: AgentResult) -> None: ...
    def get_stats(self) -> dict[str, Any]: ...
