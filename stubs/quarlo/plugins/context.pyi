from typing import Any

from quarlo.plugins.manifest import PluginManifest
from quarlo.plugins.registration import Registrar

__all__ = ["PluginContext"]

class PluginContext:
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
    def manifest(self) -> PluginManifest: ...
    @property
    def name(self) -> str: ...
    @property
    def registrar(self) -> Registrar: ...
    @property
    def container(self) -> Any: ...
    @property
    def config(self) -> Any: ...
    @property
    def logger(self) -> Any: ...
    @property
    def eventbus(self) -> Any: ...
    @property
    def version(self) -> str: ...
    @property
    def environment(self) -> str: ...
    _manifest: PluginManifest
    _registrar: Registrar
    _container: Any
    _config: Any
    _logger: Any
    _eventbus: Any
    _version: str
    _environment: str
