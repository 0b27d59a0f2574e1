"""Execution strategies: how a pipeline walks its stage list for one request."""
import abc
from typing import Awaitable, Callable

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import Stage, StageResult

_StageExecutor = Callable[[Stage, RuntimeContext], Awaitable[StageResult]]

class ExecutionStrategy(abc.ABC):
    """Decides how the pipeline walks its stages. `execute` is called with the keywords `stages`,
    `context` and `stage_executor` (an async callable running one stage with its checks and hooks)."""
    @abc.abstractmethod
    async def execute(self, stages: list[Stage], context: RuntimeContext,
                      stage_executor: _StageExecutor) -> StageResult:
        """Runs the stages and gives the StageResult that ended the run."""

class SequentialStrategy(ExecutionStrategy):
    """The default strategy: the stages in list order, one at a time, stopping at the first
    SHORT_CIRCUIT or ERROR result (RETRY goes on like CONTINUE)."""
    def __init__(self) -> None: ...
    # None for an empty stage list
    async def execute(self, stages: list[Stage], context: RuntimeContext,  # type: ignore[override]
                      stage_executor: _StageExecutor) -> StageResult | None:
        """Awaits stage_executor(stage, context) for each stage in order; gives the result that ended the run, or the last one."""
