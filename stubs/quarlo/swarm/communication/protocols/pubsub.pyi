from quarlo.swarm.communication.protocols.base import MessageProtocol

class PubSubProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['PubSubProtocol']
