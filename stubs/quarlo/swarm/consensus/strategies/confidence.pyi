"""ConfidenceStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class ConfidenceStrategy:
    """Decides for the vote value whose voters are on average the most confident, when that mean is not below the proposal's "threshold" (default 0.7)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['ConfidenceStrategy']
