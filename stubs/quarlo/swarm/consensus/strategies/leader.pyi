from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class LeaderStrategy:
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome: ...

__all__ = ['LeaderStrategy']
