"""An in-memory log of agent runs that applications feed."""
from typing import Any

from quarlo.runtime.agent.contracts import AgentResult

class AgentExecutionRecord:
    """One logged agent run."""
    agent_name: str
    agent_type: str
    status: str
    iterations: int
    tool_calls_count: int
    cost: float
    def __init__(self, agent_name: str, agent_type: str, status: str, iterations: int, tool_calls_count: int,
                 cost: float) -> None: ...

class AgentObservability:
    """An in-memory log of agent results: one record per result handed to it."""
    def __init__(self) -> None: ...
    @property
    def executions(self) -> list[AgentExecutionRecord]:
        """The stored list of records itself (not a copy)."""
    def record_execution(self, result: AgentResult) -> None:
        """Appends one record built from the agent result."""
    def get_stats(self) -> dict[str, Any]:
        """A new dictionary {"total_executions": the number of records}."""
