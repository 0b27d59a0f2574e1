"""ExecutionStage: resolves the requested capability in the registry and invokes it."""
from typing import Any

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class ExecutionStage(Stage):
    """The fourth built-in stage ("execution", priority 40). Checks the budget and the cancellation token,
    awaits registry.resolve(context.capability_type, context), invokes the chosen implementation with the
    context (its async `execute`, or the implementation itself when it is an async callable), records its
    usage and time and leaves the output under extensions["execution_result"]. Failures, the registry's
    and the implementation's own errors included, come back as an ERROR result."""
    def __init__(self, registry: Any = None) -> None: ...
    @property
    def name(self) -> str:
        """The stage's name."""
    @property
    def priority(self) -> int:
        """The stage's priority (orders nothing)."""
    @property
    def _registry(self) -> Any: ...
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult:
        """Runs the stage on the request's context."""
    async def _invoke(self, implementation: Any, context: RuntimeContext) -> Any: ...
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None:
        """Gives None: a failure of this stage stands."""
