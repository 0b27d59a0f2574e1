"""BroadcastProtocol: the protocol of "broadcast" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class BroadcastProtocol(MessageProtocol):
    """The protocol of "broadcast" messages: carried by broadcast()."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['BroadcastProtocol']
