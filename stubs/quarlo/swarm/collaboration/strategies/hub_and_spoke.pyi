"""HubAndSpokeStrategy: a collaboration strategy."""
from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class HubAndSpokeStrategy:
    """Hub and spoke: the spokes work on the task at once, then the hub (metadata "hub", else the first participant) works on it with their outputs under "spoke_outputs" ({"hub": dict, "spokes": {id: dict}})."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name, a value of CollaborationStrategyType."""
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult:
        """Runs the request's participants through the executor and returns the result `done` builds (status "completed"; the engine settles the final status). Executor failures propagate."""

__all__ = ['HubAndSpokeStrategy']
