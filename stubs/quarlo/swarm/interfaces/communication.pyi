"""The CommunicationRuntime interface: messaging between organizations."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class CommunicationRuntime(abc.ABC):
    """Messaging between organizations: direct sends, broadcast, multicast, topics and request/response."""
    @abc.abstractmethod
    async def send(self, envelope: Any, *, tenant: Optional[str] = None) -> Any:
        """Records and delivers the envelope's message; a copy of it as recorded."""
    @abc.abstractmethod
    async def broadcast(self, sender_id: Any, content: Any, receiver_ids: Optional[list[str]] = None, *, tenant: Optional[str] = None) -> Any:
        """One message per receiver (default: every registered organization but the sender)."""
    @abc.abstractmethod
    async def multicast(self, sender_id: Any, content: Any, receiver_ids: Any, *, tenant: Optional[str] = None) -> Any:
        """One message per listed receiver."""
    @abc.abstractmethod
    async def subscribe(self, topic: Any, subscriber_id: Any, *, tenant: Optional[str] = None) -> Any:
        """The subscription id of the subscriber on the topic."""
    @abc.abstractmethod
    async def unsubscribe(self, subscription_id: Any, subscriber_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Removes the subscriber's own subscription."""
    @abc.abstractmethod
    async def subscribers(self, topic: Any, *, tenant: Optional[str] = None) -> Any:
        """The subscriber ids of the topic."""
    @abc.abstractmethod
    async def publish(self, topic: Any, sender_id: Any, content: Any, *, tenant: Optional[str] = None) -> Any:
        """One message per subscriber of the topic."""
    @abc.abstractmethod
    async def reply(self, envelope: Any, correlation_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Answers the open exchange under the correlation id."""
    @abc.abstractmethod
    async def await_reply(self, correlation_id: Any, requester_id: Any, timeout: float = 30.0, *, tenant: Optional[str] = None) -> Any:
        """The exchange's reply, waiting at most `timeout` seconds."""
    @abc.abstractmethod
    async def get_messages(self, organization_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Copies of the unexpired messages the organization sent or received."""
