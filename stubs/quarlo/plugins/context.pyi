"""The plugin context: what a host hands a plugin's `on_load`."""
from typing import Any

from quarlo.plugins.manifest import PluginManifest
from quarlo.plugins.registration import Registrar

__all__ = ["PluginContext"]

class PluginContext:
    """The plugin's manifest and registrar, four host handles and the host's version and environment texts; every value is kept as given and never changes."""
    def __init__(
        self,
        manifest: PluginManifest,
        registrar: Registrar,
        container: Any,
        config: Any,
        logger: Any,
        eventbus: Any,
        version: str,
        environment: str,
    ) -> None: ...
    @property
    def manifest(self) -> PluginManifest:
        """The plugin's manifest."""
    @property
    def name(self) -> str:
        """The manifest's current name."""
    @property
    def registrar(self) -> Registrar:
        """The plugin's registrar."""
    @property
    def container(self) -> Any:
        """The host's container handle."""
    @property
    def config(self) -> Any:
        """The host's configuration handle."""
    @property
    def logger(self) -> Any:
        """The host's logger handle."""
    @property
    def eventbus(self) -> Any:
        """The host's event bus handle."""
    @property
    def version(self) -> str:
        """The version text the host gave."""
    @property
    def environment(self) -> str:
        """The environment text the host gave."""
    @property
    def _manifest(self) -> PluginManifest: ...
    @property
    def _registrar(self) -> Registrar: ...
    @property
    def _container(self) -> Any: ...
    @property
    def _config(self) -> Any: ...
    @property
    def _logger(self) -> Any: ...
    @property
    def _eventbus(self) -> Any: ...
    @property
    def _version(self) -> str: ...
    @property
    def _environment(self) -> str: ...
