"""EventProtocol: the protocol of "event" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class EventProtocol(MessageProtocol):
    """The protocol of "event" messages: carried by no operation, so such messages are refused."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['EventProtocol']
