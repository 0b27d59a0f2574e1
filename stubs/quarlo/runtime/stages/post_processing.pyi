"""PostProcessingStage: turns the execution output into the run's final result."""
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class PostProcessingStage(Stage):
    """The last built-in stage ("post_processing", priority 80): awaits `next_stage` first, then gives
    that result the context's "execution_result" as data when it has none and writes request_id,
    trace_id and capability_type into its metadata."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The stage's name."""
    @property
    def priority(self) -> int:
        """The stage's priority (orders nothing)."""
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult:
        """Runs the stage on the request's context."""
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None:
        """Gives None: a failure of this stage stands."""
