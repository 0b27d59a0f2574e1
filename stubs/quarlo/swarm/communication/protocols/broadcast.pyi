from quarlo.swarm.communication.protocols.base import MessageProtocol

class BroadcastProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['BroadcastProtocol']
