"""The swarm loop: hands an agent request to a swarm coordinator."""
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentChunk, AgentContext, AgentRequest, AgentResult
from quarlo.runtime.agent.interfaces import AgentLoop

class SwarmLoop(AgentLoop):
    """The agent loop "swarm": hands the request's input to a swarm coordinator with the participants named by the request's metadata."""
    def __init__(self, coordinator: Any) -> None: ...
    @property
    def name(self) -> str:
        """Always "swarm"."""
    @staticmethod
    def _participants(request: AgentRequest) -> list[str]: ...
    async def execute(self, request: AgentRequest, context: AgentContext) -> AgentResult:
        """Hands the request to the coordinator and returns its AgentResult unchanged."""
    @staticmethod
    def _carry_tenant(request: AgentRequest, context: AgentContext) -> None: ...
    def stream(self, request: AgentRequest, context: AgentContext) -> AsyncIterator[AgentChunk]:
        """Runs execute to its end, then yields one chunk with the result (not awaited)."""
