"""DirectProtocol: the protocol of "direct" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class DirectProtocol(MessageProtocol):
    """The protocol of "direct" messages: carried by send()."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['DirectProtocol']
