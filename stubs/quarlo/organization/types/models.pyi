"""Mutable records the organization's registry, router, delegation engine and managers exchange."""
from typing import Any, Optional

from quarlo.organization.types.enums import AgentStatus, DelegationStatus, DelegationStrategy, ResponsibilityType, RoutingStrategy

class AgentDescriptor:
    """One agent of the organization: identity, capabilities, state, statistics."""
    agent_id: str
    name: str
    version: str
    description: str
    agent_type: str
    domain: str
    tags: list[str]
    capabilities: list[str]
    input_types: list[str]
    output_types: list[str]
    status: AgentStatus
    health_score: float
    priority: int
    cost_per_request: float
    avg_latency_ms: float
    success_rate: float
    usage_count: int
    available: bool
    max_concurrent: int
    current_load: int
    metadata: dict[str, Any]
    parent_agent_id: Optional[str]
    child_agent_ids: list[str]
    team_id: Optional[str]
    config: dict[str, Any]
    secrets: list[str]
    def __init__(self, agent_id: str = ..., name: str = ..., version: str = ..., description: str = ..., agent_type: str = ..., domain: str = ..., tags: list[str] = ..., capabilities: list[str] = ..., input_types: list[str] = ..., output_types: list[str] = ..., status: AgentStatus = ..., health_score: float = ..., priority: int = ..., cost_per_request: float = ..., avg_latency_ms: float = ..., success_rate: float = ..., usage_count: int = ..., available: bool = ..., max_concurrent: int = ..., current_load: int = ..., metadata: dict[str, Any] = ..., parent_agent_id: Optional[str] = ..., child_agent_ids: list[str] = ..., team_id: Optional[str] = ..., config: dict[str, Any] = ..., secrets: list[str] = ...) -> None: ...

class RoutingRequest:
    """A request to choose one agent for a capability."""
    request_id: str
    capability: str
    domain: Optional[str]
    required_capabilities: list[str]
    preferred_agent_id: Optional[str]
    exclude_agent_ids: list[str]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., capability: str = ..., domain: Optional[str] = ..., required_capabilities: list[str] = ..., preferred_agent_id: Optional[str] = ..., exclude_agent_ids: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class RoutingResult:
    """The router's choice and its runners-up. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    request_id: str
    selected_agent: Optional[AgentDescriptor]
    routing_score: float
    strategy: RoutingStrategy
    alternatives: list[AgentDescriptor]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., selected_agent: Optional[AgentDescriptor] = ..., routing_score: float = ..., strategy: RoutingStrategy = ..., alternatives: list[AgentDescriptor] = ..., metadata: dict[str, Any] = ...) -> None: ...

class DelegationRequest:
    """A task handed to a target agent."""
    delegation_id: str
    source_agent_id: str
    target_agent_id: str
    capability: Optional[str]
    task_input: dict[str, Any]
    timeout: float
    retry_count: int
    max_retries: int
    metadata: dict[str, Any]
    def __init__(self, delegation_id: str = ..., source_agent_id: str = ..., target_agent_id: str = ..., capability: Optional[str] = ..., task_input: dict[str, Any] = ..., timeout: float = ..., retry_count: int = ..., max_retries: int = ..., metadata: dict[str, Any] = ...) -> None: ...
    def __replace__(self, **changes: Any) -> DelegationRequest: ...

class DelegationResult:
    """The outcome of one delegation. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    delegation_id: str
    status: DelegationStatus
    output: dict[str, Any]
    error: Optional[str]
    duration_ms: float
    metadata: dict[str, Any]
    def __init__(self, delegation_id: str = ..., status: DelegationStatus = ..., output: dict[str, Any] = ..., error: Optional[str] = ..., duration_ms: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class SharedOrganizationContext:
    """Data shared by all agents of one organization."""
    organization_id: str
    shared_data: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., shared_data: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class AgentLocalContext:
    """One agent's private data."""
    agent_id: str
    local_data: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, agent_id: str = ..., local_data: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class PolicyRule:
    """One policy rule of the organization. An InMemoryOrganizationPolicyManager evaluates only rules given to its add_rule: among the enabled rules of the rule_type asked for, lowest priority first, the first whose condition holds decides. Rules listed in an OrganizationPolicies record (default_policies, update_policies) are never evaluated.

    `condition` is one field path, one operator and the rest of the text as the right-hand side, e.g. `role == admin`, `user.level >= 3`, `tags contains urgent` or `region in [eu, us]`. The operators are exactly ==, !=, >, >=, <, <=, in, not_in and contains (case-sensitive). There is no "and", "or" or parenthesis: `a == 1 and b == 2` compares a with the text "1 and b == 2" and so never holds for a == 1. A lone quote or a half bracket is part of the literal (`name == 'ann` compares with the text 'ann). An empty condition always holds. == and != compare typed values: a bare 42 is the whole number 42, which does not equal the text "42" (`user_id == 42` does not hold for {"user_id": "42"}; `user_id == '42'` does), and true and false are booleans, equal to 1 and 0. >, >=, < and <= read both sides as floats, texts such as "7" included: whole numbers past 2**53 compare approximately (`n > 9007199254740992` does not hold for n = 9007199254740993), and one beyond a float's range makes evaluate raise PolicyError naming the rule and the field. `action`: only the exact lower-case "deny" refuses; every other text ("Deny", "block", "") allows, and when no rule holds the answer is allow. A rule meant to refuse that is written `a == 1 and b == 2`, or with the action "Deny", therefore allows without a word. The organization manager's policy manager is advisory: delegate and route consult no policy; the swarm manager's gate enforces the swarm's own rules."""
    rule_id: str
    rule_type: str
    condition: str
    action: str
    priority: int
    enabled: bool
    metadata: dict[str, Any]
    def __init__(self, rule_id: str = ..., rule_type: str = ..., condition: str = ..., action: str = ..., priority: int = ..., enabled: bool = ..., metadata: dict[str, Any] = ...) -> None: ...

class OrganizationPolicies:
    """The organization's policy rules grouped by kind."""
    delegation_policies: list[PolicyRule]
    routing_policies: list[PolicyRule]
    security_policies: list[PolicyRule]
    capability_policies: list[PolicyRule]
    team_policies: list[PolicyRule]
    priority_policies: list[PolicyRule]
    def __init__(self, delegation_policies: list[PolicyRule] = ..., routing_policies: list[PolicyRule] = ..., security_policies: list[PolicyRule] = ..., capability_policies: list[PolicyRule] = ..., team_policies: list[PolicyRule] = ..., priority_policies: list[PolicyRule] = ...) -> None: ...

class Responsibility:
    """An agent's responsibility for capabilities."""
    responsibility_id: str
    agent_id: str
    responsibility_type: ResponsibilityType
    capabilities: list[str]
    domain: str
    metadata: dict[str, Any]
    def __init__(self, responsibility_id: str = ..., agent_id: str = ..., responsibility_type: ResponsibilityType = ..., capabilities: list[str] = ..., domain: str = ..., metadata: dict[str, Any] = ...) -> None: ...

class ResponsibilityConflict:
    """Two responsibilities that clash."""
    conflict_id: str
    responsibility_a: Responsibility
    responsibility_b: Responsibility
    conflict_type: str
    resolution: Optional[str]
    metadata: dict[str, Any]
    def __init__(self, conflict_id: str = ..., responsibility_a: Responsibility = ..., responsibility_b: Responsibility = ..., conflict_type: str = ..., resolution: Optional[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class AgentTeam:
    """A team of agents with a lead."""
    team_id: str
    name: str
    description: str
    member_agent_ids: list[str]
    lead_agent_id: Optional[str]
    domain: str
    capabilities: list[str]
    metadata: dict[str, Any]
    def __init__(self, team_id: str = ..., name: str = ..., description: str = ..., member_agent_ids: list[str] = ..., lead_agent_id: Optional[str] = ..., domain: str = ..., capabilities: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class OrganizationRequest:
    """One request to the organization manager."""
    request_id: str
    organization_id: str
    operation: str
    capability: Optional[str]
    domain: Optional[str]
    source_agent_id: Optional[str]
    target_agent_id: Optional[str]
    task_input: Optional[dict[str, Any]]
    metadata: Optional[dict[str, Any]]
    def __init__(self, request_id: str = ..., organization_id: str = ..., operation: str = ..., capability: Optional[str] = ..., domain: Optional[str] = ..., source_agent_id: Optional[str] = ..., target_agent_id: Optional[str] = ..., task_input: Optional[dict[str, Any]] = ..., metadata: Optional[dict[str, Any]] = ...) -> None: ...

class OrganizationResult:
    """The organization manager's answer."""
    request_id: str
    organization_id: str
    status: str
    routing_result: Optional[RoutingResult]
    delegation_result: Optional[DelegationResult]
    agents: list[AgentDescriptor]
    teams: list[AgentTeam]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., organization_id: str = ..., status: str = ..., routing_result: Optional[RoutingResult] = ..., delegation_result: Optional[DelegationResult] = ..., agents: list[AgentDescriptor] = ..., teams: list[AgentTeam] = ..., metadata: dict[str, Any] = ...) -> None: ...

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
