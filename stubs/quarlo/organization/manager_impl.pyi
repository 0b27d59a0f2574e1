"""InMemoryOrganizationManager: the organization facade over its seven components."""
from typing import Any

from quarlo.organization.types.models import OrganizationRequest, OrganizationResult

class InMemoryOrganizationManager:
    """The organization facade: routes a request to the best routable agent of the registry's default namespace, delegates a task to a named agent through the delegation engine, links parent and child agents, lists agents and teams, and hands out the seven components it was built with. Outcomes come back as an OrganizationResult status: "success", "no_match" or "failed". Its policy manager is advisory: no operation consults a policy or checks a permission (a delegation goes ahead whatever the policy manager's rules say); the swarm manager's gate is what enforces policy rules."""
    def __init__(self, agent_registry: Any, capability_router: Any, delegation_engine: Any, context_manager: Any, policy_manager: Any, responsibility_manager: Any, team_manager: Any) -> None: ...
    @property
    def _registry(self) -> Any: ...
    @property
    def _router(self) -> Any: ...
    @property
    def _delegation_engine(self) -> Any: ...
    @property
    def _context_manager(self) -> Any: ...
    @property
    def _policy_manager(self) -> Any: ...
    @property
    def _responsibility_manager(self) -> Any: ...
    @property
    def _team_manager(self) -> Any: ...
    async def route(self, request: OrganizationRequest) -> OrganizationResult:
        """Routes the request over the registry's routable agents; status "success" or "no_match" with the RoutingResult."""
    async def delegate(self, request: OrganizationRequest) -> OrganizationResult:
        """Delegates the task to the request's target agent (no routing); status "success" when the delegation completed, else "failed", with the DelegationResult. A request that is no OrganizationRequest (a DelegationRequest is the delegation engine's) raises TypeError before anything runs."""
    async def compose(self, parent_agent_id: str, child_agent_ids: list[str]) -> None:
        """Sets the parent's child_agent_ids to the list, then each child's parent_agent_id."""
    async def query(self, request: OrganizationRequest) -> OrganizationResult:
        """Every listed agent of the default namespace and every team; status "success"."""
    def get_registry(self) -> Any:
        """The component the manager was built with."""
    def get_router(self) -> Any:
        """The component the manager was built with."""
    def get_delegation_engine(self) -> Any:
        """The component the manager was built with."""
    def get_context_manager(self) -> Any:
        """The component the manager was built with."""
    def get_policy_manager(self) -> Any:
        """The component the manager was built with."""
    def get_responsibility_manager(self) -> Any:
        """The component the manager was built with."""
    def get_team_manager(self) -> Any:
        """The component the manager was built with."""
