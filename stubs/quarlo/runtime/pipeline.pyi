"""PipelineExecutor: the request pipeline."""
from quarlo.core.types import Request, Response
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.hooks.base import PipelineHook, StageHook
from quarlo.runtime.interceptors.base import Interceptor
from quarlo.runtime.policy import RuntimePolicy
from quarlo.runtime.stages.base import Stage, StageResult
from quarlo.runtime.strategy import ExecutionStrategy

class PipelineExecutor:
    """The request pipeline: ordered stages run by an execution strategy under a runtime policy, with
    pipeline hooks, stage hooks and interceptors. `execute` turns one Request into one Response; failures
    inside the run come back as an error response, never as an exception."""
    def __init__(self, stages: list[Stage] | None = None, strategy: ExecutionStrategy | None = None,
                 policy: RuntimePolicy | None = None) -> None: ...
    @property
    def stages(self) -> list[Stage]:
        """A new list of the stages in run order."""
    @property
    def policy(self) -> RuntimePolicy:
        """The pipeline's own RuntimePolicy (not a copy)."""
    def add_stage(self, stage: Stage, position: str | None = None) -> None:
        """Appends `stage`, or inserts it at 'after:<name>' / 'before:<name>' (the first stage of that name).
        ValueError for any other position or a name no stage bears."""
    def remove_stage(self, stage: Stage) -> None:
        """Removes every occurrence of that very stage object."""
    def add_pipeline_hook(self, hook: PipelineHook) -> None:
        """Adds a PipelineHook; hooks run in the order added."""
    def add_stage_hook(self, hook: StageHook) -> None:
        """Files a StageHook under its target_stage, read once now."""
    def add_interceptor(self, interceptor: Interceptor) -> None:
        """Adds an Interceptor and keeps the interceptors sorted by ascending priority (stable)."""
    def set_strategy(self, strategy: ExecutionStrategy) -> None:
        """Replaces the execution strategy; the next run uses it."""
    async def execute(self, request: Request, context: RuntimeContext | None = None) -> Response:
        """Runs `request` through the pipeline and gives a Response: the final result's data with the
        run's figures, or an error with code, message and type."""
    async def _execute_with_interceptors(self, context: RuntimeContext) -> StageResult: ...
    async def _execute_stages(self, context: RuntimeContext) -> StageResult: ...
    async def _execute_single_stage(self, stage: Stage, context: RuntimeContext) -> StageResult: ...
    async def _next_stage(self, context: RuntimeContext) -> StageResult: ...
    def _create_context(self, request: Request) -> RuntimeContext: ...
    def _build_response(self, context: RuntimeContext, result: StageResult) -> Response: ...
    def _build_error_response(self, context: RuntimeContext, error: BaseException) -> Response: ...
