"""InMemoryConsensusEngine: proposals, ballots and decisions per tenant namespace."""
from typing import Any, Mapping, Optional

from quarlo.swarm.consensus.types import ConsensusOutcome
from quarlo.swarm.extensions.registry import OrganizationExtensionRegistry
from quarlo.swarm.interfaces.consensus import ConsensusEngine
from quarlo.swarm.types.enums import ConsensusStrategyType
from quarlo.swarm.types.models import Proposal, Vote

class InMemoryConsensusEngine(ConsensusEngine):
    """Keeps proposals and one ballot per organization and proposal, per tenant namespace, and decides a proposal on request with the strategy its metadata names under "consensus_strategy" (default `default`): a consensus extension of that name, else the engine's table (the seven built-in strategies unless `strategies` is given). max_proposals caps the proposals of a namespace by evicting decided ones, oldest first (undecided proposals are never evicted); max_namespaces caps the namespaces other than the default one."""
    def __init__(self, strategies: Optional[Mapping[str, Any]] = None, default: ConsensusStrategyType | str = ..., extensions: Optional[OrganizationExtensionRegistry] = None, max_proposals: Optional[int] = None, max_namespaces: Optional[int] = None) -> None: ...
    @property
    def _default(self) -> str: ...
    @property
    def _extensions(self) -> Optional[OrganizationExtensionRegistry]: ...
    @property
    def _max_proposals(self) -> Optional[int]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    @property
    def _strategies(self) -> Mapping[str, Any]: ...
    async def propose(self, proposal: Proposal, *, tenant: Optional[str] = None) -> str:
        """Stores the proposal (an id already held keeps its first proposal) and gives its id."""
    async def vote(self, vote: Vote, *, tenant: Optional[str] = None) -> None:
        """Records the ballot, replacing the organization's earlier ballot on the proposal."""
    async def get_result(self, proposal_id: str, *, tenant: Optional[str] = None) -> ConsensusOutcome:
        """Decides the proposal afresh from its ballots and gives the ConsensusOutcome."""
    async def record_human_decision(self, proposal_id: str, decision: str, decided_by: str = '', *, tenant: Optional[str] = None) -> None:
        """Writes "human_decision" and "decided_by" into the proposal's metadata."""
    def namespaces(self) -> dict[str, set[str]]:
        """A new map of every namespace to a new set of its proposal ids."""
    def _resolve(self, name: str) -> Any: ...

__all__ = ['InMemoryConsensusEngine']
