"""HumanStrategy: a consensus strategy."""
from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.types.models import Proposal, Vote

class HumanStrategy:
    """Reports the decision recorded on the proposal by record_human_decision, pending until then."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def decide(self, proposal: Proposal, votes: list[Vote]) -> ConsensusOutcome:
        """The ConsensusOutcome for the proposal and its ballots."""

__all__ = ['HumanStrategy']
