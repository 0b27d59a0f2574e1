"""InMemoryMessageQueue: the in-process first-in, first-out queue of swarm messages."""
from typing import Optional

from quarlo.swarm.communication.queue import MessageQueue
from quarlo.swarm.types.models import Message

class InMemoryMessageQueue(MessageQueue):
    """A first-in, first-out queue of swarm messages held in memory, without a length limit. It holds whatever it is given, None included."""
    def __init__(self) -> None: ...
    async def enqueue(self, message: Optional[Message]) -> None:
        """Appends the message at the tail."""
    async def dequeue(self) -> Optional[Message]:
        """Removes and gives the oldest message; None at once when the queue is empty."""
    async def size(self) -> int:
        """The number of messages held."""

__all__ = ['InMemoryMessageQueue']
