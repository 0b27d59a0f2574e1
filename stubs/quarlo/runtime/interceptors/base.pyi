import abc
from typing import Awaitable, Callable

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import StageResult

class Interceptor(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    def priority(self) -> int: ...
    @abc.abstractmethod
    async def intercept(self, context: RuntimeContext,
                        handler: Callable[[RuntimeContext], Awaitable[StageResult]]) -> StageResult: ...
