"""SwarmCoordinatorImpl: answers an agent run with a peer-to-peer collaboration of its participants."""
from typing import Any, Optional

from quarlo.runtime.agent.contracts import AgentContext, AgentResult, AgentUsage
from quarlo.runtime.agent.interfaces import SwarmCoordinator
from quarlo.swarm.interfaces.collaboration import CollaborationEngine

def _tenant_of(context: AgentContext) -> Optional[str]: ...
def _aggregate_spend(output: Any) -> tuple[float, AgentUsage]: ...
def _render_output(output: Any, error: Optional[Any]) -> str: ...

class SwarmCoordinatorImpl(SwarmCoordinator):
    """The agent runtime's swarm coordinator: runs one peer-to-peer collaboration over the participants through its collaboration engine and folds the result into an AgentResult (one line per contribution, summed cost and total_tokens; COMPLETED for "completed" or "partial", ERROR otherwise)."""
    def __init__(self, collaboration: CollaborationEngine) -> None: ...
    @property
    def name(self) -> str:
        """Always "swarm"."""
    @property
    def _collaboration(self) -> CollaborationEngine: ...
    async def coordinate(self, agents: list[str], task: str, context: AgentContext) -> AgentResult:
        """Runs a peer-to-peer collaboration of `agents` on `task` under the context's tenant and returns one AgentResult. Exceptions of the engine pass through."""

__all__ = ['SwarmCoordinatorImpl']
