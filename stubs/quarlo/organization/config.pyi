"""The organization configuration record: a type of its own with the fields of the models' twin."""
from typing import Any

from quarlo.organization.types.enums import DelegationStrategy, RoutingStrategy

class OrganizationConfig:
    """Settings of a multi-agent organization."""
    enabled: bool
    default_routing_strategy: RoutingStrategy
    default_delegation_strategy: DelegationStrategy
    max_delegation_depth: int
    max_agents: int
    max_teams: int
    metadata: dict[str, Any]
    def __init__(self, enabled: bool = ..., default_routing_strategy: RoutingStrategy = ..., default_delegation_strategy: DelegationStrategy = ..., max_delegation_depth: int = ..., max_agents: int = ..., max_teams: int = ..., metadata: dict[str, Any] = ...) -> None: ...
