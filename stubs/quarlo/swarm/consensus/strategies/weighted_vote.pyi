"""WeightedVoteStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class WeightedVoteStrategy:
    """Decides for the vote value with strictly the largest sum of its voters' confidence."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['WeightedVoteStrategy']
