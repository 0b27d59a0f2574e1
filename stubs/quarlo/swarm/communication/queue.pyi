"""MessageQueue: a first-in, first-out queue of swarm messages."""
import abc
from typing import Optional

from quarlo.swarm.types.models import Message

class MessageQueue(abc.ABC):
    """A first-in, first-out queue of swarm messages."""
    @abc.abstractmethod
    async def enqueue(self, message: Message) -> None:
        """Appends the message at the tail."""
    @abc.abstractmethod
    async def dequeue(self) -> Optional[Message]:
        """Removes and gives the oldest message, or None when empty."""
    @abc.abstractmethod
    async def size(self) -> int:
        """The number of messages held."""

__all__ = ['MessageQueue']
