import abc
from typing import Any, Awaitable, Callable

Handler = Callable[[Any], Awaitable[Any]]

class Middleware(abc.ABC):
    @abc.abstractmethod
    async def process(self, request: Any, handler: Handler) -> Any: ...
