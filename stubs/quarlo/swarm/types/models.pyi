"""The swarm's shared records: organizations, tasks, messages, collaboration, decisions, governance and configuration."""
from typing import Any, Optional

from quarlo.swarm.types.enums import CollaborationStrategyType, ConflictStrategyType, ConsensusStrategyType, DistributionStrategyType, MessageStatus, MessageType, OrganizationStatus, SessionStatus, TaskStatus

class OrganizationDescriptor:
    """An agent organization as the swarm sees it."""
    organization_id: str
    name: str
    description: str
    domain: str
    capabilities: list[str]
    agent_ids: list[str]
    status: OrganizationStatus
    priority: int
    cost_per_request: float
    avg_latency_ms: float
    confidence: float
    current_load: int
    max_concurrent: int
    available: bool
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., name: str = ..., description: str = ..., domain: str = ..., capabilities: list[str] = ..., agent_ids: list[str] = ..., status: OrganizationStatus = ..., priority: int = ..., cost_per_request: float = ..., avg_latency_ms: float = ..., confidence: float = ..., current_load: int = ..., max_concurrent: int = ..., available: bool = ..., metadata: dict[str, Any] = ...) -> None: ...

class Task:
    """A unit of work to be given to one organization."""
    task_id: str
    description: str
    required_capabilities: list[str]
    priority: int
    input_data: dict[str, Any]
    status: TaskStatus
    assigned_organization_id: Optional[str]
    metadata: dict[str, Any]
    def __init__(self, task_id: str = ..., description: str = ..., required_capabilities: list[str] = ..., priority: int = ..., input_data: dict[str, Any] = ..., status: TaskStatus = ..., assigned_organization_id: Optional[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class TaskAssignment:
    """One task given to one organization."""
    assignment_id: str
    task_id: str
    organization_id: str
    status: TaskStatus
    output: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, assignment_id: str = ..., task_id: str = ..., organization_id: str = ..., status: TaskStatus = ..., output: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class Message:
    """A message between organizations."""
    message_id: str
    sender_id: str
    receiver_id: str
    content: dict[str, Any]
    message_type: MessageType
    status: MessageStatus
    metadata: dict[str, Any]
    correlation_id: str
    def __init__(self, message_id: str = ..., sender_id: str = ..., receiver_id: str = ..., content: dict[str, Any] = ..., message_type: MessageType = ..., status: MessageStatus = ..., metadata: dict[str, Any] = ..., correlation_id: str = ...) -> None: ...

class MessageEnvelope:
    """A message with its delivery terms."""
    message: Message
    delivery_guarantee: str
    ttl: float
    retry_count: int
    metadata: dict[str, Any]
    def __init__(self, message: Message = ..., delivery_guarantee: str = ..., ttl: float = ..., retry_count: int = ..., metadata: dict[str, Any] = ...) -> None: ...

class CollaborationRequest:
    """A request for organizations to collaborate on one task. `participants` are the ids of the registered swarm organizations that take turns; with the service container's swarm each turn is an organization delegation to the agent of that id, so each participant id must also be the agent_id of an agent registered with the organization manager, or that participant's turn fails."""
    request_id: str
    organization_id: str
    strategy: CollaborationStrategyType
    participants: list[str]
    task: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., organization_id: str = ..., strategy: CollaborationStrategyType = ..., participants: list[str] = ..., task: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class CollaborationResult:
    """The outcome of a collaboration."""
    request_id: str
    status: str
    output: dict[str, Any]
    participants: list[str]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., status: str = ..., output: dict[str, Any] = ..., participants: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class CollaborationSession:
    """A collaboration session among organizations."""
    session_id: str
    status: SessionStatus
    participants: list[str]
    strategy: CollaborationStrategyType
    shared_context: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, session_id: str = ..., status: SessionStatus = ..., participants: list[str] = ..., strategy: CollaborationStrategyType = ..., shared_context: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class Proposal:
    """A proposal put to the swarm for a decision."""
    proposal_id: str
    organization_id: str
    proposal_type: str
    content: dict[str, Any]
    confidence: float
    metadata: dict[str, Any]
    def __init__(self, proposal_id: str = ..., organization_id: str = ..., proposal_type: str = ..., content: dict[str, Any] = ..., confidence: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class Vote:
    """One organization's vote on a proposal."""
    vote_id: str
    proposal_id: str
    organization_id: str
    vote_value: str
    confidence: float
    reasoning: str
    metadata: dict[str, Any]
    def __init__(self, vote_id: str = ..., proposal_id: str = ..., organization_id: str = ..., vote_value: str = ..., confidence: float = ..., reasoning: str = ..., metadata: dict[str, Any] = ...) -> None: ...

class Conflict:
    """A conflict between two organizations."""
    conflict_id: str
    organization_a: str
    organization_b: str
    conflict_type: str
    description: str
    resolution: Optional[str]
    metadata: dict[str, Any]
    def __init__(self, conflict_id: str = ..., organization_a: str = ..., organization_b: str = ..., conflict_type: str = ..., description: str = ..., resolution: Optional[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class ConflictResolution:
    """How a conflict was resolved."""
    resolution_id: str
    conflict_id: str
    strategy: ConflictStrategyType
    resolution: str
    metadata: dict[str, Any]
    def __init__(self, resolution_id: str = ..., conflict_id: str = ..., strategy: ConflictStrategyType = ..., resolution: str = ..., metadata: dict[str, Any] = ...) -> None: ...

class PolicyRule:
    """A swarm policy rule, given to the swarm's policy manager with add_rule (per tenant). The swarm manager's gate evaluates, before each governed operation, the enabled rules whose rule_type is that operation's: "collaborate", "distribute", "reach_consensus", "resolve_conflict", "query", "register", "unregister" or "communication" (every messaging verb); conflict resolution's policy strategy asks for "conflict". Lowest priority first, the first whose condition holds decides. The context holds the request's metadata entries, organization_id, operation, participants, tenant and, for distribute, task.task_id and task.required_capabilities.

    `condition` is one field path, one operator and the rest of the text as the right-hand side, e.g. `role == admin`, `user.level >= 3`, `tags contains urgent` or `region in [eu, us]`. The operators are exactly ==, !=, >, >=, <, <=, in, not_in and contains (case-sensitive). There is no "and", "or" or parenthesis: `a == 1 and b == 2` compares a with the text "1 and b == 2" and so never holds for a == 1. A lone quote or a half bracket is part of the literal (`name == 'ann` compares with the text 'ann). An empty condition always holds. The ordering operators (>, >=, <, <=) read both sides as floats, so whole numbers past 2**53 compare approximately (`n > 9007199254740992` is false for n = 2**53 + 1), and a whole number beyond a float's range (10**400) on either side raises PolicyError naming the rule and the field. `action`: only the exact lower-case "deny" refuses; every other text ("Deny", "block", "") allows, and when no rule holds the answer is allow. A rule meant to refuse that is written `a == 1 and b == 2`, or with the action "Deny", therefore allows without a word."""
    rule_id: str
    rule_type: str
    condition: str
    action: str
    priority: int
    enabled: bool
    metadata: dict[str, Any]
    def __init__(self, rule_id: str = ..., rule_type: str = ..., condition: str = ..., action: str = ..., priority: int = ..., enabled: bool = ..., metadata: dict[str, Any] = ...) -> None: ...

class OrganizationIdentity:
    """An organization's identity."""
    organization_id: str
    name: str
    domain: str
    capabilities: list[str]
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., name: str = ..., domain: str = ..., capabilities: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class SecurityContext:
    """An organization's permissions and restrictions."""
    organization_id: str
    permissions: list[str]
    restrictions: list[str]
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., permissions: list[str] = ..., restrictions: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class SwarmRequest:
    """A request to the swarm manager."""
    request_id: str
    operation: str
    organization_id: Optional[str]
    participants: Optional[list[str]]
    task: Optional[Task]
    metadata: Optional[dict[str, Any]]
    def __init__(self, request_id: str = ..., operation: str = ..., organization_id: Optional[str] = ..., participants: Optional[list[str]] = ..., task: Optional[Task] = ..., metadata: Optional[dict[str, Any]] = ...) -> None: ...

class SwarmResult:
    """The swarm manager's answer."""
    request_id: str
    status: str
    output: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, request_id: str = ..., status: str = ..., output: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class SwarmConfig:
    """The swarm's default strategies and limits."""
    enabled: bool
    default_collaboration_strategy: CollaborationStrategyType
    default_distribution_strategy: DistributionStrategyType
    default_consensus_strategy: ConsensusStrategyType
    max_organizations: Optional[int]
    max_sessions: Optional[int]
    session_timeout: Optional[float]
    max_audit_entries: Optional[int]
    max_proposals: Optional[int]
    max_conflicts: Optional[int]
    max_status_entries: Optional[int]
    max_pending_requests: Optional[int]
    max_namespaces: Optional[int]
    metadata: dict[str, Any]
    def __init__(self, enabled: bool = ..., default_collaboration_strategy: CollaborationStrategyType = ..., default_distribution_strategy: DistributionStrategyType = ..., default_consensus_strategy: ConsensusStrategyType = ..., max_organizations: Optional[int] = ..., max_sessions: Optional[int] = ..., session_timeout: Optional[float] = ..., max_audit_entries: Optional[int] = ..., max_proposals: Optional[int] = ..., max_conflicts: Optional[int] = ..., max_status_entries: Optional[int] = ..., max_pending_requests: Optional[int] = ..., max_namespaces: Optional[int] = ..., metadata: dict[str, Any] = ...) -> None: ...
