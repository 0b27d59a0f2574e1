"""Application modules and the module manager."""
import abc
from typing import Any

__all__ = ["Module", "ModuleManager"]

class Module(abc.ABC):
    """Abstract base of application modules: named units that register services with the engine's
    container and accept configuration. Subclasses define `name()`, `register(container)` and
    `configure(config)`, and may override `dependencies()`."""
    @abc.abstractmethod
    def name(self) -> str:
        """Abstract: the module's name, under which the manager stores it."""
    @abc.abstractmethod
    def register(self, container: Any) -> None:
        """Abstract: registers the module's services with the container given."""
    @abc.abstractmethod
    def configure(self, config: Any) -> None:
        """Abstract: applies the configuration given."""
    def dependencies(self) -> list[str]:
        """The names of the modules to register and configure before this one (none by default)."""

class ModuleManager:
    """Stores application modules by name and registers or configures them in dependency order."""
    @property
    def _modules(self) -> dict[str, Module]: ...
    def __init__(self) -> None: ...
    def register(self, module: Module) -> None:
        """Stores `module` under its name, replacing a module of the same name in its place."""
    def get(self, name: str) -> Module | None:
        """The module stored under `name`, or None."""
    def list_modules(self) -> list[str]:
        """The stored names, in the order each was first registered."""
    def get_registration_order(self) -> list[str]:
        """Every stored name, and every dependency name, after the names it depends on (cycles are broken where they close)."""
    def configure_all(self, container: Any, config: Any) -> None:
        """Calls every module's `configure(config)` in dependency order."""
    def register_all(self, container: Any) -> None:
        """Calls every module's `register(container)` in dependency order."""
