"""LeaderStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class LeaderStrategy:
    """The ballot of the organization named by the proposal's "leader_id" decides alone."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['LeaderStrategy']
