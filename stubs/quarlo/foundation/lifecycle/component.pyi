import abc
import enum

from quarlo.foundation.health.report import HealthReport

class FoundationComponentState(enum.StrEnum):
    """Lifecycle state of a foundation component."""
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
    """Abstract base of a long-lived component: a lifecycle state changed only through transition_to, four lifecycle hooks and a health check. The base never calls the hooks itself."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The bare name of the component's concrete class."""
    @property
    def state(self) -> FoundationComponentState:
        """The current FoundationComponentState."""
    async def transition_to(self, new_state: FoundationComponentState) -> None:
        """Stores `new_state` as the current state; accepts every target from every state."""
    @abc.abstractmethod
    async def on_initialize(self) -> None:
        """A lifecycle hook; the component decides when it runs."""
    @abc.abstractmethod
    async def on_start(self) -> None:
        """A lifecycle hook; the component decides when it runs."""
    @abc.abstractmethod
    async def on_stop(self) -> None:
        """A lifecycle hook; the component decides when it runs."""
    @abc.abstractmethod
    async def on_dispose(self) -> None:
        """A lifecycle hook; the component decides when it runs."""
    @abc.abstractmethod
    async def health_check(self) -> HealthReport:
        """Returns the component's HealthReport."""
