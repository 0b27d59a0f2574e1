from quarlo.swarm.communication.protocols.base import MessageProtocol
from quarlo.swarm.types.models import Message

class RequestResponseProtocol(MessageProtocol):
    @property
    def name(self) -> str: ...
    async def prepare(self, message: Message) -> Message: ...

__all__ = ['RequestResponseProtocol']
