import abc
from typing import Optional

from quarlo.swarm.types.models import Message

class MessageQueue(abc.ABC):
    @abc.abstractmethod
    async def enqueue(self, message: Message) -> None: ...
    @abc.abstractmethod
    async def dequeue(self) -> Optional[Message]: ...
    @abc.abstractmethod
    async def size(self) -> int: ...

__all__ = ['MessageQueue']
