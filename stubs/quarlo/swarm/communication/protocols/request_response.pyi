from quarlo.swarm.communication.protocols.base import MessageProtocol

class RequestResponseProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['RequestResponseProtocol']
