"""ValidationStage: refuses a run without a proper request or cancellation token."""
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class ValidationStage(Stage):
    """The first built-in stage ("validation", priority 10): checks that the context carries a Request
    with an id and a cancellation token. A failed check ends the run with status SHORT_CIRCUIT and a
    ValidationError; otherwise the stage gives what `next_stage` gives."""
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
