"""InMemorySwarmManager: the governed swarm facade, its gate and the gate's tables."""
from typing import Any, Mapping, Optional

from quarlo.swarm.interfaces.policy import PolicyManager
from quarlo.swarm.interfaces.security import SecurityManager
from quarlo.swarm.manager import SwarmManager
from quarlo.swarm.types.enums import CollaborationStrategyType
from quarlo.swarm.types.models import Message, MessageEnvelope, OrganizationDescriptor, SwarmRequest, SwarmResult

GOVERNED_OPERATIONS: dict[str, str]
COMMUNICATION_EVENTS: dict[str, str]
EVALUATED_RULE_TYPES: frozenset[str]
EXEMPT_OPERATIONS: dict[str, str]
RESOURCE_SHAPES: dict[str, str]
GUARD_CONTEXT_FIELDS: dict[str, str]
UNGUARDED_COMPONENT_PATHS: dict[str, str]

def resource_for(operation: str, request: SwarmRequest) -> str:
    """The resource name a gated request is matched against: swarm/session/<request_id>, swarm/task/<task_id>, swarm/proposal/<proposal_id or request_id>, swarm/conflict/<conflict_id>, swarm/registry, swarm/organization/<organization_id>, swarm/communication/<request_id>, or swarm/<operation>/<request_id>."""

class InMemorySwarmManager(SwarmManager):
    """The governed swarm facade. Each operation obtains the component it needs (SwarmError "<name> component not configured" when it was built without it), passes the gate (the policy manager's rules of the operation's rule type, then the security manager's permission grant for that rule type and, when the caller holds resource patterns, the request's resource name; one audit entry per decision), and only then calls the component with the same tenant. The caller is the request's organization_id as given: it is not authenticated here. Every component is held as the very object given; the manager keeps no swarm state. The rule types the gate asks the policy manager about are the governed operations': "collaborate", "distribute", "reach_consensus", "resolve_conflict", "query", "register" (register_organization), "unregister" and "communication" (send, broadcast, multicast, publish, subscribe, unsubscribe, reply, await_reply, get_messages); subscribers and health_check are not gated. With the service container's swarm, a collaboration's participants are delegated to as organization agents: each participant id must be the agent_id of an agent registered with the organization manager's agent registry, or that participant's turn fails."""
    def __init__(self, registry: Any = None, collaboration: Any = None, distribution: Any = None,
                 consensus: Any = None, conflict: Any = None, session: Any = None, communication: Any = None,
                 policy: Any = None, security: Any = None, events: Any = None,
                 default_collaboration_strategy: Any = ...) -> None: ...
    async def collaborate(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Runs the request's collaboration through the engine, tracked as an ACTIVE session (when a session manager is configured) that ends COMPLETED, or FAILED when the run failed or raised. The result carries the engine's status, output and metadata; a refusal is the gate's denied result. The collaboration's task is the request task's input_data (metadata "task" when the request carries no task), never its description: with the service container's swarm a participant's agent receives the "input" entry as its text and the other entries as JSON context. A request that is no SwarmRequest (a CollaborationRequest is the collaboration engine's), or whose task is no Task, raises TypeError before anything runs."""
    async def distribute(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Hands the request's task to one organization of the registry chosen by the distributor: status "assigned" with the assignment_id and organization_id, "failed" with the distributor's error, or the gate's denied result."""
    async def reach_consensus(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Opens the proposal (metadata "proposal_id", default request_id), casts the metadata's "votes" in order and reports the engine's decision: "reached" or "pending" with decision, reached, tally and total_votes; "failed" with the engine's ConsensusError."""
    async def resolve_conflict(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Resolves metadata["conflict_id"] with metadata["strategy"] (default "priority"): "resolved" or "pending" with the resolution and strategy; "failed" with the resolver's ConflictResolutionError."""
    async def send(self, envelope: MessageEnvelope, *, tenant: Optional[str] = None) -> Message:
        """Sends the envelope, gated as its sender towards its receiver."""
    async def broadcast(self, sender_id: str, content: Mapping[str, Any], receiver_ids: Optional[list[str]] = None, *,
                        tenant: Optional[str] = None) -> list[Message]:
        """One message per receiver (default: every registered organization but the sender), gated as the sender."""
    async def multicast(self, sender_id: str, content: Mapping[str, Any], receiver_ids: list[str], *,
                        tenant: Optional[str] = None) -> list[Message]:
        """One message per listed receiver, gated as the sender."""
    async def subscribe(self, topic: str, subscriber_id: str, *, tenant: Optional[str] = None) -> str:
        """Subscribes the subscriber to the topic, gated as the subscriber on the topic."""
    async def unsubscribe(self, subscription_id: str, subscriber_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the subscriber's subscription, gated as the subscriber on the subscription."""
    async def subscribers(self, topic: str, *, tenant: Optional[str] = None) -> list[str]:
        """The topic's subscriber ids; not gated (see EXEMPT_OPERATIONS)."""
    async def publish(self, topic: str, sender_id: str, content: Mapping[str, Any], *,
                      tenant: Optional[str] = None) -> list[Message]:
        """One message per subscriber of the topic, gated as the sender on the topic."""
    async def reply(self, envelope: MessageEnvelope, correlation_id: str, *, tenant: Optional[str] = None) -> Message:
        """Answers the open exchange, gated as the envelope's sender on the exchange."""
    async def await_reply(self, correlation_id: str, requester_id: str, timeout: float = 30.0, *,
                          tenant: Optional[str] = None) -> Message:
        """The exchange's reply, waiting at most timeout seconds, gated as the requester on the exchange."""
    async def get_messages(self, organization_id: str, *, tenant: Optional[str] = None) -> list[Message]:
        """The organization's unexpired messages, gated as the organization on its inbox."""
    async def register_organization(self, descriptor: OrganizationDescriptor, *, tenant: Optional[str] = None) -> None:
        """Registers the descriptor, gated as the organization itself; a registry error of the SwarmError family is audited as "failed:<error class>" and raised again."""
    async def unregister_organization(self, organization_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the organization, gated as the organization itself."""
    async def query(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Status "success" with organization_count, organizations, session_count and conflict_count of the namespace (a missing component counts as empty), or the gate's denied result."""
    async def health_check(self) -> bool:
        """True when at least one of the collaboration engine, task distributor, consensus engine and conflict resolver is configured. Not gated."""
    @property
    def registry(self) -> Any:
        """The organization registry itself."""
    @property
    def conflicts(self) -> Any:
        """The conflict resolver itself."""
    @property
    def communication(self) -> Any:
        """The communication runtime itself."""
    @property
    def distribution(self) -> Any:
        """The task distributor itself."""
    @property
    def policy(self) -> PolicyManager:
        """The policy manager itself."""
    @property
    def security(self) -> SecurityManager:
        """The security manager itself."""
    def _require(self, component: Any, name: str) -> Any: ...
    async def _guard(self, request: SwarmRequest, operation: str, tenant: Optional[str] = None, *,
                     event: Optional[str] = None) -> Optional[SwarmResult]: ...
    async def _guard_or_raise(self, request: SwarmRequest, operation: str, tenant: Optional[str] = None, *,
                              event: Optional[str] = None) -> None: ...
    async def _guard_communication(self, *, actor: str, request_id: str, verb: str,
                                   tenant: Optional[str] = None) -> None: ...
    async def _audit(self, event: str, request: SwarmRequest, verdict: str, tenant: Optional[str] = None) -> None: ...
    @property
    def _registry(self) -> Any: ...
    @property
    def _collaboration(self) -> Any: ...
    @property
    def _distribution(self) -> Any: ...
    @property
    def _consensus(self) -> Any: ...
    @property
    def _conflict(self) -> Any: ...
    @property
    def _session(self) -> Any: ...
    @property
    def _communication(self) -> Any: ...
    @property
    def _policy(self) -> Any: ...
    @property
    def _security(self) -> Any: ...
    @property
    def _events(self) -> Any: ...
    @property
    def _default_collaboration_strategy(self) -> CollaborationStrategyType: ...

__all__ = ['InMemorySwarmManager', 'resource_for']
