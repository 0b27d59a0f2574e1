"""Consensus contracts: the ConsensusEngine interface and the ConsensusStrategy shape."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class ConsensusEngine(abc.ABC):
    """Files proposals, collects votes and decides them."""
    @abc.abstractmethod
    async def propose(self, proposal: Any, *, tenant: Optional[str] = None) -> Any:
        """Files the proposal under its id; gives the id."""
    @abc.abstractmethod
    async def vote(self, vote: Any, *, tenant: Optional[str] = None) -> Any:
        """Adds the vote's ballot to its proposal."""
    @abc.abstractmethod
    async def get_result(self, proposal_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Decides the proposal from its ballots."""

@runtime_checkable
class ConsensusStrategy(Protocol):
    """One way of deciding a proposal from its votes: a name and an asynchronous decide."""
    @property
    def name(self) -> str:
        """The name engines find the strategy by and proposals give under "consensus_strategy"."""
    async def decide(self, proposal: Any, votes: Any) -> Any:
        """Judges the Vote list (in the order cast) on the Proposal, its parameters read from the proposal's metadata; gives a ConsensusOutcome whose `reached` and `decision` tell the result."""
