from typing import Any

class TeamMembership:
    team_id: str
    agent_id: str
    role: str
    metadata: dict[str, Any]
    def __init__(self, team_id: str = ..., agent_id: str = ..., role: str = ..., metadata: dict[str, Any] = ...) -> None: ...
