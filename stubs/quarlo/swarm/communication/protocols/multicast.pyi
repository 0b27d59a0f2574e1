from quarlo.swarm.communication.protocols.base import MessageProtocol

class MulticastProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['MulticastProtocol']
