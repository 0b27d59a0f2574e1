import abc
from typing import Awaitable, Callable

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import Stage, StageResult

_StageExecutor = Callable[[Stage, RuntimeContext], Awaitable[StageResult]]

class ExecutionStrategy(abc.ABC):
    @abc.abstractmethod
    async def execute(self, stages: list[Stage], context: RuntimeContext,
                      stage_executor: _StageExecutor) -> StageResult: ...

class SequentialStrategy(ExecutionStrategy):
    def __init__(self) -> None: ...
    # None for an empty stage list
    async def execute(self, stages: list[Stage], context: RuntimeContext,  # type: ignore[override]
                      stage_executor: _StageExecutor) -> StageResult | None: ...
