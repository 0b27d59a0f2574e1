from quarlo.swarm.communication.protocols.base import MessageProtocol

class StreamingProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...

__all__ = ['StreamingProtocol']
