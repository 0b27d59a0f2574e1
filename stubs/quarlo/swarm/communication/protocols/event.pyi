from quarlo.swarm.communication.protocols.base import MessageProtocol

class EventProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['EventProtocol']
