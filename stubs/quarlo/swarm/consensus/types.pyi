"""The consensus records: ConsensusOutcome and ConsensusContext."""
from typing import Any

class ConsensusOutcome:
    """What a consensus strategy decided for a proposal: the decision (a vote value or a marker such as "tie"), whether it stands, the score of each vote value, the number of votes and the strategy's details."""
    proposal_id: str
    strategy: str
    decision: str
    reached: bool
    tally: dict[str, float]
    total_votes: int
    metadata: dict[str, Any]
    def __init__(self, proposal_id: str = '', strategy: str = '', decision: str = '', reached: bool = False, tally: dict[str, float] = ..., total_votes: int = 0, metadata: dict[str, Any] = ...) -> None: ...

class ConsensusContext:
    """A proposal's consensus set-up: proposal, participants, strategy name, metadata."""
    proposal_id: str
    participants: list[str]
    strategy: str
    metadata: dict[str, Any]
    def __init__(self, proposal_id: str = '', participants: list[str] = ..., strategy: str = 'majority_vote', metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['ConsensusOutcome', 'ConsensusContext']
