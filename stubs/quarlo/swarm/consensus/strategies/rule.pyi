"""RuleStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class RuleStrategy:
    """Needs "quorum" ballots (default 1); approves with "approve_value" (default "approve") when the share of ballots carrying it reaches "approval_threshold" (default 0.5), else "rejected"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['RuleStrategy']
