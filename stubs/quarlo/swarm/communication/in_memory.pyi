"""InMemoryCommunicationRuntime: the swarm's in-process messaging between organizations."""
import asyncio
from typing import Any, Callable, Optional

from quarlo.swarm.communication.protocols.base import MessageProtocol
from quarlo.swarm.interfaces.communication import CommunicationRuntime
from quarlo.swarm.interfaces.registry import AgentOrganizationRegistry
from quarlo.swarm.types.enums import MessageType
from quarlo.swarm.types.models import Message, MessageEnvelope

_SENT_AT: str
_TTL: str
_TOPIC: str

class _Pending:
    requester: str
    expires_at: Any
    reply: Optional[Message]
    arrived: asyncio.Event
    def __init__(self, requester: str, expires_at: Any, reply: Optional[Message] = None, arrived: asyncio.Event = ...) -> None: ...

class InMemoryCommunicationRuntime(CommunicationRuntime):
    """Messaging between the swarm's organizations inside one process, per tenant namespace: send (direct and request-response), broadcast, multicast, topics (subscribe, publish), reply and await_reply, and get_messages. Each namespace keeps one mailbox of the runtime's own copies of delivered messages; a copy expires when the clock has moved more than its "ttl" past its "_sent_at" stamp. `registry` (an AgentOrganizationRegistry, optional) decides whether a receiver exists; `clock` (seconds as a float, default the monotonic clock) times stamps, expiry and request deadlines; `max_pending_requests` caps the open requests of one namespace and `max_namespaces` the namespaces (None or 0: no cap; SwarmCapacityError beyond). No sender or reader is checked here: access control is the swarm manager's."""
    def __init__(self, registry: Optional[AgentOrganizationRegistry] = None, clock: Optional[Callable[[], float]] = None, max_pending_requests: Optional[int] = None, max_namespaces: Optional[int] = None) -> None: ...
    @property
    def _registry(self) -> Optional[AgentOrganizationRegistry]: ...
    @property
    def _max_pending_requests(self) -> Optional[int]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    async def send(self, envelope: MessageEnvelope, *, tenant: Optional[str] = None) -> Message:
        """Delivers the envelope's message to its receiver and gives the message itself, stamped (a fresh message_id when it had none; "_sent_at", "ttl", "delivery_guarantee" and "retry_count" in its metadata) with status SENT (no registry), DELIVERED, or FAILED (receiver unknown: nothing stored). A request_response message opens an exchange under its correlation_id (its message_id when empty). CommunicationError for a type that send() does not carry or a correlation id still open; SwarmCapacityError beyond a cap."""
    async def broadcast(self, sender_id: str, content: dict[str, Any], receiver_ids: Optional[list[str]] = None, *, tenant: Optional[str] = None) -> list[Message]:
        """One BROADCAST message per receiver, in receiver order: the list given, or every organization of the tenant in the registry except the sender."""
    async def multicast(self, sender_id: str, content: dict[str, Any], receiver_ids: list[str], *, tenant: Optional[str] = None) -> list[Message]:
        """One MULTICAST message per listed receiver, in order (duplicates included)."""
    async def subscribe(self, topic: str, subscriber_id: str, *, tenant: Optional[str] = None) -> str:
        """The subscription id of the organization on the topic (the existing one when it already subscribed). OrganizationNotFoundError when the registry does not know it."""
    async def unsubscribe(self, subscription_id: str, subscriber_id: str, *, tenant: Optional[str] = None) -> None:
        """Drops the subscriber's own subscription (CommunicationError SUBSCRIPTION_NOT_FOUND or SUBSCRIPTION_NOT_OWNED otherwise)."""
    async def subscribers(self, topic: str, *, tenant: Optional[str] = None) -> list[str]:
        """A new list of the topic's subscribers, oldest first."""
    async def publish(self, topic: str, sender_id: str, content: dict[str, Any], *, tenant: Optional[str] = None) -> list[Message]:
        """One PUBSUB message per current subscriber of the topic (the sender too when subscribed), each with the topic under "topic" in its metadata."""
    async def reply(self, envelope: MessageEnvelope, correlation_id: str, *, tenant: Optional[str] = None) -> Message:
        """Delivers the answer under the open correlation id (setting the message's correlation_id) and wakes the requester unless the delivery FAILED."""
    async def await_reply(self, correlation_id: str, requester_id: str, timeout: float = 30.0, *, tenant: Optional[str] = None) -> Message:
        """The answer to the requester's open exchange, waiting at most `timeout` seconds (CommunicationError REPLY_TIMEOUT, the exchange left open); closes the exchange."""
    async def get_messages(self, organization_id: str, *, tenant: Optional[str] = None) -> list[Message]:
        """Copies of the unexpired stored messages the organization sent or received, in delivery order."""
    def namespaces(self) -> dict[str, int]:
        """A new map of every namespace with a mailbox to the number of messages it holds."""
    def protocol_for(self, message_type: MessageType) -> MessageProtocol:
        """The shared protocol of the message type (from PROTOCOLS)."""
    def sweep(self, *, tenant: Optional[str] = None) -> list[Message]:
        """Closes the namespace's open requests past their deadline and removes its expired messages, giving those (status EXPIRED) in mailbox order."""
    def _known_namespaces(self) -> set[str]: ...
    def _admit(self, ns: str) -> None: ...
    def _topic_map(self, tenant: Optional[str]) -> dict[str, dict[str, str]]: ...
    def _read_topics(self, tenant: Optional[str]) -> dict[str, dict[str, str]]: ...
    def _sub_index(self, tenant: Optional[str]) -> dict[str, str]: ...
    def _read_sub_index(self, tenant: Optional[str]) -> dict[str, str]: ...
    def _stamp(self, msg: Message, *, ttl: Any, guarantee: str, retries: int) -> None: ...
    def _snapshot(self, msg: Message) -> Message: ...
    def _expired(self, msg: Message) -> bool: ...

__all__ = ['InMemoryCommunicationRuntime']
