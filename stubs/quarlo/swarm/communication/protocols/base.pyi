import abc
from typing import ClassVar

from quarlo.swarm.types.models import Message

class MessageProtocol(abc.ABC):
    channel: ClassVar[str]
    unsupported_reason: ClassVar[str]
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    async def prepare(self, message: Message) -> Message: ...
    async def send(self, message: Message) -> Message: ...

__all__ = ['MessageProtocol']
