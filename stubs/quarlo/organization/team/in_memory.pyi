"""InMemoryTeamManager: the organization's in-process teams of agents."""
from typing import Optional

from quarlo.organization.interfaces.team import TeamManager
from quarlo.organization.types.models import AgentTeam

class InMemoryTeamManager(TeamManager):
    """Teams of agents filed by team id, and the team each agent was last taken into. Stores and hands out the callers' own AgentTeam records; no operation suspends or raises for an unknown id."""
    def __init__(self) -> None: ...
    @property
    def _teams(self) -> dict[str, AgentTeam]: ...
    @property
    def _agent_teams(self) -> dict[str, str]: ...
    async def create(self, team: AgentTeam) -> None:
        """Files the team under its team_id (replacing one there in its place) and points each of its members at it."""
    async def disband(self, team_id: str) -> None:
        """Removes the team and the index entries of every agent it lists."""
    async def add(self, team_id: str, agent_id: str) -> None:
        """Appends the agent to the team's members (unless listed) and points it at the team."""
    async def remove(self, team_id: str, agent_id: str) -> None:
        """Drops every copy of the agent from the team's members and deletes its index entry."""
    async def set_lead(self, team_id: str, agent_id: str) -> None:
        """Sets the team's lead; the agent need not be a member."""
    async def get(self, team_id: str) -> Optional[AgentTeam]:
        """The team filed under the id, or None."""
    async def get_agent_team(self, agent_id: str) -> Optional[AgentTeam]:
        """The team the agent's index entry names, or None."""
    async def all(self, domain: Optional[str] = None) -> list[AgentTeam]:
        """A new list of the teams, those whose domain equals `domain` when given."""
