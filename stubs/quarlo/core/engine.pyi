"""The Engine: configuration, service container, lifecycle and request running in one object."""
from typing import Any

from quarlo.capabilities.registry import CapabilityRegistry
from quarlo.config.base import Config
from quarlo.core.container import Container
from quarlo.core.lifecycle import LifecycleManager, LifecycleState
from quarlo.core.module import Module, ModuleManager
from quarlo.core.types import Response
from quarlo.events.emitter import EventEmitter
from quarlo.logging.base import Logger
from quarlo.plugins.base import Plugin
from quarlo.plugins.manager import PluginManager
from quarlo.runtime.pipeline import PipelineExecutor

__all__ = ["Engine"]

class Engine:
    """The application's entry point: built from a Config, a configuration file or the environment,
    it fills its own service container, drives the lifecycle with `start` and `stop` (or
    `async with`) and answers capability requests with `run`.

    `Engine(config_path=...)` reads that YAML or JSON file through `ConfigLoader`: a path at
    which nothing exists, or a file it does not read (another suffix), is refused with
    `ConfigValidationError`; None or "" means no file (the defaults and QUARLO_ variables).

    Runtimes (memory, knowledge, agents, tools...) are built by `container` on first use."""
    def __init__(self, config: Config | None = None, config_path: str | None = None, memory: Any | None = None) -> None: ...
    def _setup_lifecycle_hooks(self) -> None: ...
    async def _transition_hook(self, old: LifecycleState, new: LifecycleState) -> None: ...
    @property
    def config(self) -> Config:
        """The configuration the engine was built with."""
    @property
    def container(self) -> Container:
        """The engine's own service container."""
    @property
    def modules(self) -> ModuleManager:
        """The module manager; its modules are registered by `start`."""
    @property
    def plugins(self) -> PluginManager:
        """The plugin manager; its plugins are registered by `start`."""
    @property
    def lifecycle(self) -> LifecycleManager:
        """The lifecycle manager."""
    @property
    def logger(self) -> Logger:
        """The container's logger."""
    @property
    def events(self) -> EventEmitter:
        """The container's event emitter, on which lifecycle events are emitted."""
    @property
    def is_running(self) -> bool:
        """True exactly while the lifecycle state is running."""
    @property
    def capabilities(self) -> CapabilityRegistry:
        """The capability registry that `run` answers from."""
    @property
    def pipeline(self) -> PipelineExecutor:
        """The request pipeline over `capabilities`, built on first access and kept."""
    @property
    def collector(self) -> Any | None:
        """The telemetry collector taken by `start` (None before the first start)."""
    async def run(self, data: Any, capability: str = "chat") -> Response:
        """Runs one request for the capability type `capability` with `data` through the request
        pipeline and returns its Response (failures come back as a response carrying `error`)."""
    async def __aenter__(self) -> Engine: ...
    async def __aexit__(self, *exc_info: object) -> None: ...
    def register_module(self, module: Module) -> None:
        """Hands `module` to the module manager; it is registered at the next `start`."""
    def load_plugin(self, plugin: Plugin, config: dict[str, Any] | None = None) -> None:
        """Hands `plugin` and its configuration to the plugin manager; it is applied at the next `start`."""
    async def start(self) -> None:
        """Registers the modules (each module once per engine), then the plugins, and checks every
        option the runtimes will read before any is built: a key nothing reads in memory.options,
        knowledge.options, prediction.options, the swarm section or the "otel" exporter's options,
        and a number a runtime cannot use (NaN for a time, a count that is no count,
        observability.metrics_interval below 1 with OTLP export on), raise ConfigValidationError
        naming the key and what is read or taken there; the values the builders refuse in their own
        words (a prediction store, a swarm strategy) are refused as they would be. The maps that are
        the application's own are not checked: swarm.metadata, exporter entries other than "otel",
        and the options of a memory backend whose constructor takes **kwargs. It then takes the
        telemetry collector and moves the lifecycle through initializing and ready to running,
        logging each step. When a lifecycle handler raises, the later transitions do not run, the
        lifecycle enters error and that exception propagates."""
    async def stop(self) -> None:
        """Moves the lifecycle through shutting_down to stopped and shuts the telemetry collector's
        exporters. When a lifecycle handler raises (or the stop is cancelled), the exporters are
        shut all the same, a failed handler leaves the lifecycle in error, and the exception
        propagates."""
