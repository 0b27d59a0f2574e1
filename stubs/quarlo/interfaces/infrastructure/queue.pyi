"""`QueueProvider`: the interface of a message queue service."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class QueueProvider(ABC):
    """Named message queues: enqueue, dequeue with a wait bound, acknowledge."""
    @abstractmethod
    async def enqueue(self, queue: str, message: Any) -> str:
        """Puts `message` on `queue`; returns a string."""
    @abstractmethod
    async def dequeue(self, queue: str, timeout: float = 0) -> Optional[Any]:
        """A message taken from `queue`, or None."""
    @abstractmethod
    async def ack(self, queue: str, message_id: str) -> None:
        """Acknowledges the message `message_id` of `queue`."""
