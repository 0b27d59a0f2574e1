"""The plugin contract: `Plugin`, which applications subclass."""
import abc

from quarlo.plugins.context import PluginContext
from quarlo.plugins.registration import Registrar

__all__ = ["Plugin"]

class Plugin(abc.ABC):
    """A plugin: supply the read-only properties `name` and `version`; override the async hooks `on_load`, `on_unload`, `register` and `health_check` as needed (by default they do nothing, and `health_check` answers True).

    Plugins are process-wide: the services, handlers and middleware a plugin registers reach every tenant."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The plugin's name: its identity in the plugin manager."""
    @property
    @abc.abstractmethod
    def version(self) -> str:
        """The plugin's version text."""
    async def on_load(self, context: PluginContext) -> None:
        """Called by a host with the plugin's PluginContext; does nothing by default."""
    async def on_unload(self) -> None:
        """Awaited when the plugin is unloaded, before its registrations are withdrawn."""
    async def register(self, registrar: Registrar) -> None:
        """Declares the plugin's services, handlers, middleware, commands and jobs through the Registrar; declares nothing by default."""
    async def health_check(self) -> bool:
        """Whether the plugin is healthy; True by default."""
