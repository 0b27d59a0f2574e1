"""TeamMembership: A record of one agent's membership of a team."""
from typing import Any

class TeamMembership:
    """A record of one agent's membership of a team."""
    team_id: str
    agent_id: str
    role: str
    metadata: dict[str, Any]
    def __init__(self, team_id: str = ..., agent_id: str = ..., role: str = ..., metadata: dict[str, Any] = ...) -> None: ...
