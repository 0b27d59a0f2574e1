"""Hooks that observe a pipeline run (PipelineHook) or adjust one named stage (StageHook)."""
import abc

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import StageResult

class PipelineHook(abc.ABC):
    """Told when a request's run starts, ends and fails. Every operation does nothing unless overridden;
    results are ignored. Hooks run in the order they were added."""
    async def on_pipeline_start(self, context: RuntimeContext) -> None:
        """Called once per request before the interceptors and stages run."""
    async def on_pipeline_end(self, context: RuntimeContext, result: StageResult) -> None:
        """Called once when the run ends with a result that is no failure."""
    async def on_pipeline_error(self, context: RuntimeContext, error: BaseException) -> None:
        """Called once when the run fails, times out or ends with an error."""

class StageHook(abc.ABC):
    """Runs just before and just after the stage whose name equals `target_stage` (exact match). `before`
    may give a replacement context for that stage, `after` a replacement result."""
    @property
    @abc.abstractmethod
    def target_stage(self) -> str:
        """The name of the stage the hook attaches to."""
    async def before(self, context: RuntimeContext) -> RuntimeContext | None:
        """Gives a replacement context for this stage, or None."""
    async def after(self, context: RuntimeContext, result: StageResult) -> StageResult | None:
        """Gives a replacement result for this stage, or None."""
