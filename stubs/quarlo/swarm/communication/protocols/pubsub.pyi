"""PubSubProtocol: the protocol of "pubsub" swarm messages."""
from quarlo.swarm.communication.protocols.base import MessageProtocol

class PubSubProtocol(MessageProtocol):
    """The protocol of "pubsub" messages: carried by publish()."""
    @property
    def name(self) -> str:
        """The MessageType value this protocol serves."""

__all__ = ['PubSubProtocol']
