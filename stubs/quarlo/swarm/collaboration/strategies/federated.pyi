"""FederatedStrategy: a collaboration strategy."""
from typing import Any

from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

def _partition(request: CollaborationRequest) -> dict[str, Any]: ...

class FederatedStrategy:
    """Federated: every participant works at once on its own partition (metadata "partitions", else the task's "items" dealt round robin, else the whole task) ({"partitions": {id: dict}})."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['FederatedStrategy']
