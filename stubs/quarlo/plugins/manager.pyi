"""The plugin manager: loads plugins and applies what they declare to the service container."""
from typing import Any

from quarlo.plugins.base import Plugin
from quarlo.plugins.registration import CommandRegistration, RegistrationStore, SchedulerJobRegistration

__all__ = ["PluginManager"]

class PluginManager:
    """Holds loaded plugins by name with a configuration each. `register_all(container)` lets every plugin not yet applied declare through its own Registrar and applies its services, event handlers and middleware to the container; `unload(name)` withdraws them. Plugins are process-wide: their services reach every tenant."""
    def __init__(self, store: RegistrationStore | None = ...) -> None: ...
    @property
    def store(self) -> RegistrationStore:
        """The RegistrationStore in use."""
    def load(self, plugin: Plugin, config: dict[str, Any] | None = ...) -> None:
        """Holds `plugin` under its name with a shallow copy of `config`; registers nothing."""
    def startup(self, plugins: list[Plugin]) -> None:
        """Loads each plugin in list order without configuration."""
    def get(self, name: str) -> Plugin | None:
        """The plugin loaded under `name`, or None."""
    def all(self) -> list[str]:
        """A new list of the loaded names, in load order."""
    def config(self, name: str) -> dict[str, Any]:
        """The configuration held for `name` (itself, not a copy); a new empty dict for an unknown name."""
    def commands(self, name: str | None = ...) -> list[CommandRegistration]:
        """The declared commands: every plugin's, or that plugin's."""
    def scheduler_jobs(self, name: str | None = ...) -> list[SchedulerJobRegistration]:
        """The declared scheduler jobs: every plugin's, or that plugin's."""
    async def register_all(self, container: Any) -> None:
        """Registers and applies every loaded plugin not yet applied; a failing plugin's partial work is withdrawn and its error propagates."""
    async def unload(self, name: str) -> None:
        """Awaits the plugin's on_unload, then withdraws its registrations and forgets it."""
    @property
    def _plugins(self) -> dict[str, Plugin]: ...
    @property
    def _configs(self) -> dict[str, dict[str, Any]]: ...
    @property
    def _applied(self) -> dict[str, list[Any]]: ...
    @property
    def _store(self) -> RegistrationStore: ...
    @property
    def _container(self) -> Any: ...
