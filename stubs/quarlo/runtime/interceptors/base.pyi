"""Interceptor: wraps the whole stage run of a request."""
import abc
from typing import Awaitable, Callable

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import StageResult

class Interceptor(abc.ABC):
    """Wraps the stage run of each request. Interceptors are entered in ascending `priority` (50 unless
    overridden; equal priorities in the order added); `intercept` decides whether and with which
    context to call `handler` (the rest of the chain) and what result comes back."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The interceptor's name."""
    @property
    def priority(self) -> int:
        """50 unless overridden; lower values are entered earlier."""
    @abc.abstractmethod
    async def intercept(self, context: RuntimeContext,
                        handler: Callable[[RuntimeContext], Awaitable[StageResult]]) -> StageResult:
        """Gives the StageResult of this level; await `handler(context)` to run the rest."""
