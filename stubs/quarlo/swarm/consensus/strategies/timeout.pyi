"""TimeoutStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class TimeoutStrategy:
    """Pending until the proposal's "deadline" (seconds since the epoch; "now" overrides the clock), then decided by a plain count of the votes."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['TimeoutStrategy']
