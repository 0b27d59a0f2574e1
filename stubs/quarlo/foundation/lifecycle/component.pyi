import abc
import enum

from quarlo.foundation.health.report import HealthReport

class FoundationComponentState(enum.StrEnum):
    CREATED = "created"
    INITIALIZING = "initializing"
    READY = "ready"
    RUNNING = "running"
    STOPPING = "stopping"
    STOPPED = "stopped"
    ERROR = "error"
    DISPOSING = "disposing"
    DISPOSED = "disposed"

class FoundationComponent(abc.ABC):
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def state(self) -> FoundationComponentState: ...
    async def transition_to(self, new_state: FoundationComponentState) -> None: ...
    @abc.abstractmethod
    async def on_initialize(self) -> None: ...
    @abc.abstractmethod
    async def on_start(self) -> None: ...
    @abc.abstractmethod
    async def on_stop(self) -> None: ...
    @abc.abstractmethod
    async def on_dispose(self) -> None: ...
    @abc.abstractmethod
    async def health_check(self) -> HealthReport: ...
