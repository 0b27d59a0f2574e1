"""What plugins declare while they register: the records of services, event handlers, middleware, commands and scheduler jobs, the store that keeps them per plugin, and the Registrar a plugin's `register` receives."""
import enum
from collections.abc import Callable
from typing import Any, Self

__all__ = [
    "Lifetime",
    "MiddlewarePhase",
    "ServiceRegistration",
    "EventHandlerRegistration",
    "MiddlewareRegistration",
    "CommandRegistration",
    "SchedulerJobRegistration",
    "RegistrationStore",
    "Registrar",
]

class Lifetime(str, enum.Enum):
    """How long a service instance lives in the service container."""
    def __new__(cls, value: object) -> Self: ...
    SINGLETON = "singleton"
    SCOPED = "scoped"
    TRANSIENT = "transient"

class MiddlewarePhase(str, enum.Enum):
    """The phase a plugin middleware is declared for."""
    def __new__(cls, value: object) -> Self: ...
    REQUEST = "request"
    RESPONSE = "response"
    ERROR = "error"
    STREAM = "stream"

class ServiceRegistration:
    """A service a plugin declared: `implementation` is a class the container builds or a factory returning the service."""
    plugin_name: str
    interface: Any
    implementation: Any
    lifetime: Lifetime
    name: str | None
    def __init__(
        self, plugin_name: str, interface: Any, implementation: Any, lifetime: Lifetime = ..., name: str | None = ...
    ) -> None: ...

class EventHandlerRegistration:
    """An event handler a plugin declared."""
    plugin_name: str
    event_name: str
    handler: Callable[..., Any]
    priority: int
    def __init__(self, plugin_name: str, event_name: str, handler: Callable[..., Any], priority: int = ...) -> None: ...

class MiddlewareRegistration:
    """A middleware a plugin declared."""
    plugin_name: str
    name: str
    middleware: Any
    phase: MiddlewarePhase
    order: int
    def __init__(
        self, plugin_name: str, name: str, middleware: Any, phase: MiddlewarePhase = ..., order: int = ...
    ) -> None: ...

class CommandRegistration:
    """A named command a plugin declared."""
    plugin_name: str
    name: str
    handler: Callable[..., Any]
    description: str
    def __init__(self, plugin_name: str, name: str, handler: Callable[..., Any], description: str = ...) -> None: ...

class SchedulerJobRegistration:
    """A scheduler job a plugin declared."""
    plugin_name: str
    name: str
    handler: Callable[..., Any]
    schedule: str
    enabled: bool
    def __init__(
        self, plugin_name: str, name: str, handler: Callable[..., Any], schedule: str, enabled: bool = ...
    ) -> None: ...

class RegistrationStore:
    """Every plugin declaration, one record each, in order of addition, queried by the declaring plugin's name (exact, case-sensitive)."""
    def __init__(self) -> None: ...
    def add_service(
        self, plugin: str, interface: Any, implementation: Any, lifetime: Lifetime = ..., name: str | None = ...
    ) -> None:
        """Records a service declared by `plugin`."""
    def add_event_handler(self, plugin: str, event_name: str, handler: Callable[..., Any], priority: int = ...) -> None:
        """Records an event handler declared by `plugin`."""
    def add_middleware(
        self, plugin: str, name: str, middleware: Any, phase: MiddlewarePhase = ..., order: int = ...
    ) -> None:
        """Records a middleware declared by `plugin`."""
    def add_command(self, plugin: str, name: str, handler: Callable[..., Any], description: str = ...) -> None:
        """Records a command declared by `plugin`."""
    def add_scheduler_job(
        self, plugin: str, name: str, handler: Callable[..., Any], schedule: str, enabled: bool = ...
    ) -> None:
        """Records a scheduler job declared by `plugin`."""
    def get_services(self, plugin_name: str) -> list[ServiceRegistration]:
        """A new list of the plugin's service records, in order of addition."""
    def get_event_handlers(self, plugin_name: str) -> list[EventHandlerRegistration]:
        """A new list of the plugin's event handler records, in order of addition."""
    def get_middleware(self, plugin_name: str) -> list[MiddlewareRegistration]:
        """A new list of the plugin's middleware records, in order of addition."""
    def get_commands(self, plugin_name: str | None = ...) -> list[CommandRegistration]:
        """A new list of the command records: every plugin's when `plugin_name` is None, else that plugin's."""
    def get_scheduler_jobs(self, plugin_name: str | None = ...) -> list[SchedulerJobRegistration]:
        """A new list of the scheduler job records: every plugin's when `plugin_name` is None, else that plugin's."""
    def get_all_plugin_names(self) -> list[str]:
        """Every plugin name that has at least one record, each once, in no defined order."""
    def remove_all(self, plugin_name: str) -> None:
        """Forgets every record of the plugin, in all five lists."""
    @property
    def _services(self) -> list[ServiceRegistration]: ...
    @property
    def _event_handlers(self) -> list[EventHandlerRegistration]: ...
    @property
    def _middleware(self) -> list[MiddlewareRegistration]: ...
    @property
    def _commands(self) -> list[CommandRegistration]: ...
    @property
    def _scheduler_jobs(self) -> list[SchedulerJobRegistration]: ...

class Registrar:
    """What a plugin's `register` receives: each declaration becomes one record of the store, tagged with the plugin's name. Nothing is applied here; the plugin manager applies the records."""
    def __init__(self, plugin_name: str, store: RegistrationStore) -> None: ...
    def service(self, interface: Any, implementation: type, lifetime: Lifetime = ..., name: str | None = ...) -> None:
        """Declares a service whose implementation is a class the container builds."""
    def factory(
        self, interface: Any, factory_fn: Callable[..., Any], lifetime: Lifetime = ..., name: str | None = ...
    ) -> None:
        """Declares a service built by calling `factory_fn`."""
    def override(self, interface: Any, implementation: type) -> None:
        """Declares a singleton service; recorded exactly like `service` with its defaults."""
    def memory_backend(self, implementation: Any, lifetime: Lifetime = ...) -> None:
        """Declares the storage backend (a MemoryBackend subclass or a factory); TypeError for any other class."""
    def event_handler(self, event_name: str, handler: Callable[..., Any], priority: int = ...) -> None:
        """Declares an event handler."""
    def middleware(self, name: str, middleware: Any, phase: MiddlewarePhase = ..., order: int = ...) -> None:
        """Declares a middleware for the shared pipeline."""
    def command(self, name: str, handler: Callable[..., Any], description: str = ...) -> None:
        """Declares a named command."""
    def scheduler_job(self, name: str, handler: Callable[..., Any], schedule: str, enabled: bool = ...) -> None:
        """Declares a scheduler job; `schedule` is kept as given."""
