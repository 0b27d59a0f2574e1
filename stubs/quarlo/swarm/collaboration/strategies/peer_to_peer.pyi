"""PeerToPeerStrategy: a collaboration strategy."""
from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class PeerToPeerStrategy:
    """Peer to peer: every participant works on the same task at once; the output maps each participant to its contribution ({"contributions": {id: dict}})."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['PeerToPeerStrategy']
