"""The TeamManager interface of the organization."""
import abc
from typing import Optional

from quarlo.organization.types.models import AgentTeam

class TeamManager(abc.ABC):
    """Keeps teams of agents with their members and lead."""
    @abc.abstractmethod
    async def create(self, team: AgentTeam) -> None:
        """Files the team under its team_id."""
    @abc.abstractmethod
    async def disband(self, team_id: str) -> None:
        """Removes the team."""
    @abc.abstractmethod
    async def add(self, team_id: str, agent_id: str) -> None:
        """Adds the agent to the team's members."""
    @abc.abstractmethod
    async def remove(self, team_id: str, agent_id: str) -> None:
        """Takes the agent out of the team's members."""
    @abc.abstractmethod
    async def set_lead(self, team_id: str, agent_id: str) -> None:
        """Makes the agent the team's lead."""
    @abc.abstractmethod
    async def get(self, team_id: str) -> Optional[AgentTeam]:
        """The team with that id, or None."""
    @abc.abstractmethod
    async def get_agent_team(self, agent_id: str) -> Optional[AgentTeam]:
        """The team the agent belongs to, or None."""
    @abc.abstractmethod
    async def all(self, domain: Optional[str] = None) -> list[AgentTeam]:
        """Every team, or those of the domain."""
