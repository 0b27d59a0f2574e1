"""RequestResponseProtocol: the protocol of "request_response" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol
from quarlo.swarm.types.models import Message

class RequestResponseProtocol(MessageProtocol):
    """The protocol of "request_response" messages: carried by send()."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""
    async def prepare(self, message: Message) -> Message:
        """The message itself, its empty correlation_id set to its message_id."""

__all__ = ['RequestResponseProtocol']
