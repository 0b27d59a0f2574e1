"""OrganizationExtensionRegistry: named organization extensions filed and fetched by kind."""
from typing import Any, Optional

class OrganizationExtensionRegistry:
    """Files routing, delegation, capability-matching, policy, team and conflict-resolution extensions under the text their name() gives; the last registration of a name wins."""
    def __init__(self) -> None: ...
    def register_routing_strategy(self, extension: Any) -> None:
        """Files the routing strategy under the text its name() gives, replacing one filed there."""
    def register_delegation_strategy(self, extension: Any) -> None:
        """Files the delegation strategy under the text its name() gives, replacing one filed there."""
    def register_capability_matcher(self, extension: Any) -> None:
        """Files the capability matcher under the text its name() gives, replacing one filed there."""
    def register_policy(self, extension: Any) -> None:
        """Files the organization policy under the text its name() gives, replacing one filed there."""
    def register_team_strategy(self, extension: Any) -> None:
        """Files the team strategy under the text its name() gives, replacing one filed there."""
    def register_conflict_resolver(self, extension: Any) -> None:
        """Files the conflict resolver under the text its name() gives, replacing one filed there."""
    def get_routing_strategy(self, name: str) -> Optional[Any]:
        """The routing strategy filed under `name`, or None."""
    def get_delegation_strategy(self, name: str) -> Optional[Any]:
        """The delegation strategy filed under `name`, or None."""
    def get_capability_matcher(self, name: str) -> Optional[Any]:
        """The capability matcher filed under `name`, or None."""
    def get_policy(self, name: str) -> Optional[Any]:
        """The organization policy filed under `name`, or None."""
    def get_team_strategy(self, name: str) -> Optional[Any]:
        """The team strategy filed under `name`, or None."""
    def get_conflict_resolver(self, name: str) -> Optional[Any]:
        """The conflict resolver filed under `name`, or None."""
