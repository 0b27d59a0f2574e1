"""The OrganizationManager interface: the one entry to a multi-agent organization."""
import abc

from quarlo.organization.interfaces.context import OrganizationContextManager
from quarlo.organization.interfaces.delegation import DelegationEngine
from quarlo.organization.interfaces.policy import OrganizationPolicyManager
from quarlo.organization.interfaces.registry import AgentRegistry
from quarlo.organization.interfaces.responsibility import ResponsibilityManager
from quarlo.organization.interfaces.routing import CapabilityRouter
from quarlo.organization.interfaces.team import TeamManager
from quarlo.organization.types.models import OrganizationRequest, OrganizationResult

class OrganizationManager(abc.ABC):
    """Routes, delegates, composes and queries an organization of agents, and hands out the components it was built with."""
    @abc.abstractmethod
    async def route(self, request: OrganizationRequest) -> OrganizationResult:
        """Routes the request to the best agent; an OrganizationResult."""
    @abc.abstractmethod
    async def delegate(self, request: OrganizationRequest) -> OrganizationResult:
        """Delegates the request's task to its target agent."""
    @abc.abstractmethod
    async def compose(self, parent_agent_id: str, child_agent_ids: list[str]) -> None:
        """Links a parent agent and its children."""
    @abc.abstractmethod
    async def query(self, request: OrganizationRequest) -> OrganizationResult:
        """Lists the organization's agents and teams."""
    @abc.abstractmethod
    def get_registry(self) -> AgentRegistry:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_router(self) -> CapabilityRouter:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_delegation_engine(self) -> DelegationEngine:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_context_manager(self) -> OrganizationContextManager:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_policy_manager(self) -> OrganizationPolicyManager:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_responsibility_manager(self) -> ResponsibilityManager:
        """The component the manager was built with."""
    @abc.abstractmethod
    def get_team_manager(self) -> TeamManager:
        """The component the manager was built with."""
