from quarlo.swarm.communication.protocols.base import MessageProtocol

class DirectProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['DirectProtocol']
