"""SwarmStrategy: a collaboration strategy."""
from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class SwarmStrategy:
    """Swarm: every participant works at once for metadata "max_rounds" rounds (default 3; at most 10,000, a larger value raises ValueError before any call), each round seeing the previous round's contributions under "shared" ({"rounds": [...], "final": {id: dict}})."""

    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['SwarmStrategy']
