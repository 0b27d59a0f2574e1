"""HierarchicalStrategy: a collaboration strategy."""
from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class HierarchicalStrategy:
    """Hierarchical: levels of participants (metadata "levels", else one level) run bottom up, each level at once with the outputs of the level below under "children" ({"root": {...}, "tiers": [...]})."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['HierarchicalStrategy']
