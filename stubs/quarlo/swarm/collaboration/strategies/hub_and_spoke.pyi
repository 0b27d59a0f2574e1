from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class HubAndSpokeStrategy:
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult: ...

__all__ = ['HubAndSpokeStrategy']
