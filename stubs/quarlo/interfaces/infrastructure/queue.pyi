from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class QueueProvider(ABC):
    @abstractmethod
    async def enqueue(self, queue: str, message: Any) -> str: ...
    @abstractmethod
    async def dequeue(self, queue: str, timeout: float = 0) -> Optional[Any]: ...
    @abstractmethod
    async def ack(self, queue: str, message_id: str) -> None: ...
