"""StreamingProtocol: the protocol of "streaming" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class StreamingProtocol(MessageProtocol):
    """The protocol of "streaming" messages: carried by no operation, so such messages are refused."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['StreamingProtocol']
