"""MarketplaceStrategy: a collaboration strategy."""
from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class MarketplaceStrategy:
    """Marketplace: every participant bids at once (task with "phase": "bid"); the most confident bidder (ties: the smallest id) carries out the task ({"winner": id, "output": dict, "bids": {id: confidence}})."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['MarketplaceStrategy']
