"""ContextCreationStage: fills in the run's missing request, trace and pipeline ids."""
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class ContextCreationStage(Stage):
    """The second built-in stage ("context_creation", priority 20): gives an empty request id or trace id
    a new one and a missing pipeline id the value "pipe-" + request id; then gives what `next_stage` gives."""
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
