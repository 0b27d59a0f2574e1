import abc
from typing import Any, Awaitable, Callable

Handler = Callable[[Any], Awaitable[Any]]

class Middleware(abc.ABC):
    """One layer of a middleware chain: `process` sees the request on the way in and the response on the way out, and decides whether and how the rest of the chain runs."""
    @abc.abstractmethod
    async def process(self, request: Any, handler: Handler) -> Any:
        """Returns the response of this layer; await `handler(request)` to run the rest of the chain."""
