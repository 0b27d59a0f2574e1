from collections.abc import Callable
from typing import Any, ClassVar

from quarlo.agents.registry import AgentRegistry as AgentRegistry
from quarlo.config.base import LoggingConfig
from quarlo.core.di import containers as containers
from quarlo.core.di import providers as providers
from quarlo.core.errors import CircularDependencyError as CircularDependencyError
from quarlo.core.errors import DuplicateServiceError as DuplicateServiceError
from quarlo.core.errors import ScopeError as ScopeError
from quarlo.core.errors import ServiceNotFoundError as ServiceNotFoundError
from quarlo.core.scope import Scope
from quarlo.events.emitter import EventEmitter
from quarlo.logging.base import Logger
from quarlo.logging.formatters import configure_json_logging as configure_json_logging
from quarlo.memory.registry import MemoryRegistry as MemoryRegistry
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.providers.factory import default_registry as _provider_default_registry
from quarlo.providers.registry import ProviderRegistry as ProviderRegistry
from quarlo.runtime.knowledge.community.store import InMemoryCommunityStore as InMemoryCommunityStore
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore as SqliteCommunityStore
from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore as InMemoryGraphStore
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore as SqliteGraphStore
from quarlo.speech.factory import default_stt_registry as _speech_stt_default_registry
from quarlo.speech.factory import default_tts_registry as _speech_tts_default_registry
from quarlo.tools.registry import ToolRegistry as ToolRegistry

__all__ = ["Container"]

class _LazyCoordinator:
    def __init__(self, provider: Callable[[], Any]) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def _provider(self) -> Callable[[], Any]: ...
    @property
    def _real(self) -> Any: ...
    async def coordinate(self, agents: list[str], task: str, context: Any) -> Any: ...

class _Tool(containers.DeclarativeContainer):
    middleware: providers.Dependency
    registry: providers.Singleton
    runtime: providers.Singleton

class _Agent(containers.DeclarativeContainer):
    middleware: providers.Dependency
    registry: providers.Singleton
    runtime: providers.Singleton

class _Swarm(containers.DeclarativeContainer):
    organization: providers.Dependency
    agents: providers.Dependency
    events: providers.Dependency
    config: providers.Dependency
    manager: providers.Singleton
    coordinator: providers.Singleton

class _MemoryPipelines(containers.DeclarativeContainer):
    backend: providers.Dependency
    graph: providers.Dependency
    metrics: providers.Dependency
    collector: providers.Dependency
    options: providers.Dependency
    embedder: providers.Dependency
    store: providers.Singleton
    search: providers.Singleton
    update: providers.Singleton
    delete: providers.Singleton
    archive: providers.Singleton
    restore: providers.Singleton
    feedback: providers.Singleton
    consolidate: providers.Singleton
    navigate: providers.Singleton

class _Memory(containers.DeclarativeContainer):
    collector: providers.Dependency
    options: providers.Dependency
    registry: providers.Singleton
    metrics: providers.Singleton
    backend: providers.Singleton
    graph: providers.Singleton
    embedder: providers.Singleton
    pipelines: providers.Container
    runtime: providers.Singleton

class _Providers(containers.DeclarativeContainer):
    config: providers.Configuration
    logger: providers.Singleton
    event_emitter: providers.Singleton
    provider: providers.Singleton
    stt: providers.Singleton
    tts: providers.Singleton
    observability_collector: providers.Singleton
    middleware_pipeline: providers.Singleton
    metrics_collector_or_none: providers.Singleton
    memory: providers.Container
    doc_graph_store: providers.Singleton
    community_store: providers.Singleton
    tool: providers.Container
    agent: providers.Container
    voice_runtime: providers.Singleton
    knowledge_runtime: providers.Singleton
    prompt_runtime: providers.Singleton
    evaluation_runtime: providers.Singleton
    prediction_runtime: providers.Singleton
    organization_manager: providers.Singleton
    swarm: providers.Container
    workflow_runtime: providers.Singleton

class Container:
    _RENAMED_PROVIDERS: ClassVar[dict[str, str]]
    _custom_services: dict[str, dict[str, Any]]
    _aliases: dict[str, str]
    _factories: dict[str, dict[str, Any]]
    _root_scope: Scope
    _memory_backend_resolved: bool
    _providers: _Providers
    def __init__(self) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
    def _renamed_provider(self, name: str, stacklevel: int) -> Any: ...
    def override(self, overriding: Any) -> Any: ...
    def override_providers(self, **overriding_providers: Any) -> Any: ...
    def wire(self, **kwargs: Any) -> None: ...
    def unwire(self) -> None: ...
    def use_memory_backend(self, backend: Any) -> None: ...
    def _build_doc_graph_store(self) -> Any: ...
    def _build_knowledge_runtime(self) -> Any: ...
    def register(self, service_type: type, implementation: Any, lifetime: str = "singleton") -> None: ...
    def singleton(self, service_type: type, implementation: Any) -> None: ...
    def scoped(self, service_type: type, implementation: Any) -> None: ...
    def transient(self, service_type: type, implementation: Any) -> None: ...
    def register_factory(self, service_type: type, factory: Callable[[], Any], lifetime: str = "singleton") -> None: ...
    def alias(self, name: str, service_type: type) -> None: ...
    def unregister(self, service_type: type | str) -> None: ...
    def resolve(self, service_type: type | str, scope: Scope | None = None, _stack: set[str] | None = None) -> Any: ...
    def _resolve_by_name(self, name: str, scope: Scope | None, _stack: set[str]) -> Any: ...
    def _create_instance(self, cls: Any, scope: Scope | None, _stack: set[str]) -> Any: ...
    def resolve_lazy(self, service_type: type) -> Callable[[], Any]: ...
    def create_scope(self, name: str = "request") -> Scope: ...
    def _has_registered_service(self, name: str) -> bool: ...
    def _optional_service(self, name: str) -> Any | None: ...
    def _warn_if_memory_backend_frozen(self, key: str) -> None: ...

def _create_logger(config: dict[str, Any] | None) -> Logger: ...
def _create_observability_collector(config: dict[str, Any] | None = None) -> Any: ...
def _create_metrics_collector_or_none(collector: Any, config: dict[str, Any] | None = None) -> Any: ...
def _create_middleware_pipeline(collector: Any, config: dict[str, Any] | None = None) -> MiddlewarePipeline: ...
