import abc
import enum
from typing import Any, Awaitable, Callable

from quarlo.runtime.context import RuntimeContext

class StageStatus(enum.StrEnum):
    CONTINUE = "continue"
    SHORT_CIRCUIT = "short_circuit"
    ERROR = "error"
    RETRY = "retry"

class StageResult:
    status: StageStatus
    data: Any
    error: BaseException | None
    metadata: dict[str, Any] | None
    def __init__(self, status: StageStatus, data: Any = None, error: BaseException | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...

NextStage = Callable[[RuntimeContext], Awaitable[StageResult]]

class Stage(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    def priority(self) -> int: ...
    @property
    def dependencies(self) -> list[str]: ...
    @property
    def can_run_in_parallel(self) -> bool: ...
    @property
    def required_permissions(self) -> list[str]: ...
    @abc.abstractmethod
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult: ...
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None: ...
