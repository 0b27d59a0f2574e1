"""MulticastProtocol: the protocol of "multicast" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class MulticastProtocol(MessageProtocol):
    """The protocol of "multicast" messages: carried by multicast()."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['MulticastProtocol']
