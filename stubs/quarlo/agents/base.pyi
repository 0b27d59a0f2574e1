import abc
from typing import Any, AsyncIterator

class Agent(abc.ABC):
    @abc.abstractmethod
    async def run(self, input: str, **kwargs: Any) -> str: ...
    @abc.abstractmethod
    async def stream(self, input: str, **kwargs: Any) -> AsyncIterator[str]: ...

__all__ = ["Agent"]
