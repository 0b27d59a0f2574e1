from quarlo.swarm.collaboration.types import ParticipantExecutor
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

class BlackboardStrategy:
    """Participants take turns for up to metadata "max_rounds" rounds (default 3, at most 10,000:
    a larger value raises ValueError before any participant is called)."""

    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    async def execute(self, request: CollaborationRequest, executor: ParticipantExecutor, session: CollaborationSession) -> CollaborationResult: ...

__all__ = ['BlackboardStrategy']
