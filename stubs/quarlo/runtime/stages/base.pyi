"""The stage contract of the request pipeline: Stage, StageResult, StageStatus and NextStage."""
import abc
import enum
from typing import Any, Awaitable, Callable

from quarlo.runtime.context import RuntimeContext

class StageStatus(enum.StrEnum):
    """How the run goes on after a stage: CONTINUE, SHORT_CIRCUIT (ends the run with this result), ERROR (ends it with an error response) or RETRY (treated as CONTINUE)."""
    CONTINUE = "continue"
    SHORT_CIRCUIT = "short_circuit"
    ERROR = "error"
    RETRY = "retry"

class StageResult:
    """What a stage gives back: its status, its output, the failure it reports and facts about the run."""
    status: StageStatus
    data: Any
    error: BaseException | None
    metadata: dict[str, Any] | None
    def __init__(self, status: StageStatus, data: Any = None, error: BaseException | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...

NextStage = Callable[[RuntimeContext], Awaitable[StageResult]]

class Stage(abc.ABC):
    """One step of a request pipeline. Supply `name` and `execute`; the other members have defaults:
    priority 100, no dependencies, not parallel, no required permissions, and an `on_error` that
    gives None (the failure stands)."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The stage's name."""
    @property
    def priority(self) -> int:
        """100 unless overridden; orders nothing (the pipeline's list order decides)."""
    @property
    def dependencies(self) -> list[str]:
        """A new empty list on every read unless overridden; nothing reads it."""
    @property
    def can_run_in_parallel(self) -> bool:
        """False unless overridden."""
    @property
    def required_permissions(self) -> list[str]:
        """Permissions the user needs before the stage runs; a new empty list unless overridden."""
    @abc.abstractmethod
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult:
        """Does the stage's work on `context` and gives a StageResult whose status steers the run."""
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None:
        """Called when `execute` raises: a StageResult recovers the stage, None lets the failure stand."""
