"""The service container: the provider tree that builds every runtime from configuration, and a typed
service registry with lifetimes, scopes and constructor injection."""
from collections.abc import Awaitable, Callable, Iterable, Mapping
from typing import Any, ClassVar, Final

from quarlo.agents.registry import AgentRegistry as AgentRegistry
from quarlo.config.base import LoggingConfig
from quarlo.core.di import containers as containers
from quarlo.core.di import providers as providers
from quarlo.core.errors import CircularDependencyError as CircularDependencyError
from quarlo.core.errors import DuplicateServiceError as DuplicateServiceError
from quarlo.core.errors import ScopeError as ScopeError
from quarlo.core.errors import ServiceNotFoundError as ServiceNotFoundError
from quarlo.core.scope import Scope
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.selection import SelectionGate
from quarlo.runtime.knowledge.community.store import CommunityStore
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
from quarlo.observability.collector import ObservabilityCollector
from quarlo.organization.manager_impl import InMemoryOrganizationManager
from quarlo.runtime.agent.runtime import AgentRuntime
from quarlo.runtime.evaluation.runtime import EvaluationRuntime
from quarlo.runtime.knowledge.graph_store import GraphStore
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.prediction.runtime import PredictionRuntime
from quarlo.runtime.prediction.store import PredictionStore
from quarlo.runtime.prompt.runtime import PromptRuntime
from quarlo.runtime.voice.runtime import VoiceRuntime
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.speech.registry import STTRegistry, TTSRegistry
from quarlo.swarm.coordinator import SwarmCoordinatorImpl
from quarlo.swarm.manager_impl import InMemorySwarmManager
from quarlo.tools.runtime import ToolRuntime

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
    registry: providers.Singleton[ToolRegistry]
    runtime: providers.Singleton[ToolRuntime]

class _Agent(containers.DeclarativeContainer):
    middleware: providers.Dependency
    registry: providers.Singleton[AgentRegistry]
    runtime: providers.Singleton[AgentRuntime]

class _Swarm(containers.DeclarativeContainer):
    organization: providers.Dependency
    agents: providers.Dependency
    events: providers.Dependency
    config: providers.Dependency
    manager: providers.Singleton[InMemorySwarmManager]
    coordinator: providers.Singleton[SwarmCoordinatorImpl]

class _MemoryPipelines(containers.DeclarativeContainer):
    backend: providers.Dependency
    graph: providers.Dependency
    metrics: providers.Dependency
    collector: providers.Dependency
    options: providers.Dependency
    embedder: providers.Dependency
    store: providers.Singleton[InstrumentedPipeline]
    search: providers.Singleton[InstrumentedPipeline]
    update: providers.Singleton[InstrumentedPipeline]
    delete: providers.Singleton[InstrumentedPipeline]
    archive: providers.Singleton[InstrumentedPipeline]
    restore: providers.Singleton[InstrumentedPipeline]
    feedback: providers.Singleton[InstrumentedPipeline]
    consolidate: providers.Singleton[InstrumentedPipeline]
    navigate: providers.Singleton[InstrumentedPipeline]

class _Memory(containers.DeclarativeContainer):
    collector: providers.Dependency
    options: providers.Dependency
    registry: providers.Singleton[MemoryRegistry]
    metrics: providers.Singleton[MemoryMetrics]
    backend: providers.Singleton[MemoryBackend]
    graph: providers.Singleton[MemoryGraph]
    embedder: providers.Singleton[Any]
    pipelines: providers.Container
    runtime: providers.Singleton[MemoryRuntime]

class _Providers(containers.DeclarativeContainer):
    config: providers.Configuration
    logger: providers.Singleton[Logger]
    event_emitter: providers.Singleton[EventEmitter]
    provider: providers.Singleton[ProviderRegistry]
    stt: providers.Singleton[STTRegistry]
    tts: providers.Singleton[TTSRegistry]
    observability_collector: providers.Singleton[ObservabilityCollector]
    middleware_pipeline: providers.Singleton[MiddlewarePipeline]
    metrics_collector_or_none: providers.Singleton[ObservabilityCollector | None]
    memory: providers.Container
    doc_graph_store: providers.Singleton[GraphStore]
    community_store: providers.Singleton[CommunityStore]
    tool: providers.Container
    agent: providers.Container
    voice_runtime: providers.Singleton[VoiceRuntime]
    knowledge_runtime: providers.Singleton[KnowledgeRuntime]
    prompt_runtime: providers.Singleton[PromptRuntime]
    evaluation_runtime: providers.Singleton[EvaluationRuntime]
    prediction_runtime: providers.Singleton[PredictionRuntime]
    organization_manager: providers.Singleton[InMemoryOrganizationManager]
    swarm: providers.Container
    workflow_runtime: providers.Singleton[WorkflowRuntime]

# What a group provider of the tree (providers.Container) hands out for each member name.
class _ToolGroup(providers.Container):
    middleware: providers.Dependency
    registry: providers.Singleton[ToolRegistry]
    runtime: providers.Singleton[ToolRuntime]

class _AgentGroup(providers.Container):
    middleware: providers.Dependency
    registry: providers.Singleton[AgentRegistry]
    runtime: providers.Singleton[AgentRuntime]

class _SwarmGroup(providers.Container):
    organization: providers.Dependency
    agents: providers.Dependency
    events: providers.Dependency
    config: providers.Dependency
    manager: providers.Singleton[InMemorySwarmManager]
    coordinator: providers.Singleton[SwarmCoordinatorImpl]

class _MemoryPipelinesGroup(providers.Container):
    backend: providers.Dependency
    graph: providers.Dependency
    metrics: providers.Dependency
    collector: providers.Dependency
    options: providers.Dependency
    embedder: providers.Dependency
    store: providers.Singleton[InstrumentedPipeline]
    search: providers.Singleton[InstrumentedPipeline]
    update: providers.Singleton[InstrumentedPipeline]
    delete: providers.Singleton[InstrumentedPipeline]
    archive: providers.Singleton[InstrumentedPipeline]
    restore: providers.Singleton[InstrumentedPipeline]
    feedback: providers.Singleton[InstrumentedPipeline]
    consolidate: providers.Singleton[InstrumentedPipeline]
    navigate: providers.Singleton[InstrumentedPipeline]

class _MemoryGroup(providers.Container):
    collector: providers.Dependency
    options: providers.Dependency
    registry: providers.Singleton[MemoryRegistry]
    metrics: providers.Singleton[MemoryMetrics]
    backend: providers.Singleton[MemoryBackend]
    graph: providers.Singleton[MemoryGraph]
    embedder: providers.Singleton[Any]
    pipelines: _MemoryPipelinesGroup
    runtime: providers.Singleton[MemoryRuntime]

class Container:
    """The service container: services registered by type under the type's own name
    (`__name__`), resolved with constructor parameters injected by declared type."""
    _RENAMED_PROVIDERS: ClassVar[dict[str, str]]
    @property
    def _custom_services(self) -> dict[str, dict[str, Any]]: ...
    @property
    def _aliases(self) -> dict[str, str]: ...
    @property
    def _factories(self) -> dict[str, dict[str, Any]]: ...
    @property
    def _root_scope(self) -> Scope: ...
    _memory_backend_resolved: bool
    @property
    def _providers(self) -> _Providers: ...
    def __init__(self) -> None: ...
    # The tree's root providers, which __getattr__ hands out by name.
    config: providers.Configuration
    logger: providers.Singleton[Logger]
    event_emitter: providers.Singleton[EventEmitter]
    provider: providers.Singleton[ProviderRegistry]
    stt: providers.Singleton[STTRegistry]
    tts: providers.Singleton[TTSRegistry]
    observability_collector: providers.Singleton[ObservabilityCollector]
    middleware_pipeline: providers.Singleton[MiddlewarePipeline]
    metrics_collector_or_none: providers.Singleton[ObservabilityCollector | None]
    memory: _MemoryGroup
    doc_graph_store: providers.Singleton[GraphStore]
    community_store: providers.Singleton[CommunityStore]
    tool: _ToolGroup
    agent: _AgentGroup
    voice_runtime: providers.Singleton[VoiceRuntime]
    knowledge_runtime: providers.Singleton[KnowledgeRuntime]
    prompt_runtime: providers.Singleton[PromptRuntime]
    evaluation_runtime: providers.Singleton[EvaluationRuntime]
    prediction_runtime: providers.Singleton[PredictionRuntime]
    organization_manager: providers.Singleton[InMemoryOrganizationManager]
    swarm: _SwarmGroup
    workflow_runtime: providers.Singleton[WorkflowRuntime]
    def __getattr__(self, name: str) -> Any: ...
    def _renamed_provider(self, name: str, stacklevel: int) -> Any: ...
    def override(self, overriding: Any) -> Any:
        """Lays a provider group over the tree: its providers override the tree's ones of the same name;
        old flat names are applied at their current paths (DeprecationWarning); other names match
        nothing and are reported with a UserWarning."""
    def override_providers(self, **overriding_providers: Any) -> Any:
        """Overrides providers by name (a root member or an old flat name) with the given providers or values,
        in argument order; returns a ProvidersOverridingContext."""
    def wire(self, **kwargs: Any) -> None:
        """Wires the tree into modules or packages (see DeclarativeContainer.wire)."""
    def unwire(self) -> None:
        """Undoes `wire`."""
    def use_memory_backend(self, backend: Any) -> None:
        """Installs an already-constructed storage MemoryBackend as memory.backend (the last call wins);
        TypeError for anything else."""
    def _build_doc_graph_store(self) -> GraphStore: ...
    def _build_knowledge_runtime(self) -> KnowledgeRuntime: ...
    def register(self, service_type: type, implementation: Any, lifetime: str = "singleton") -> None:
        """Registers `implementation` for `service_type`, keyed by the type's own name (`__name__`), with
        `lifetime`: "singleton" (one instance), "scoped" (one per scope) or "transient" (a new
        instance per resolution); ValueError for any other lifetime. DuplicateServiceError when the name
        is already registered as a service or a factory; two classes of one name share one key."""
    def singleton(self, service_type: type, implementation: Any) -> None:
        """register(service_type, implementation, "singleton"): one instance, built on first resolution."""
    def scoped(self, service_type: type, implementation: Any) -> None:
        """register(service_type, implementation, "scoped"): one instance per scope."""
    def transient(self, service_type: type, implementation: Any) -> None:
        """register(service_type, implementation, "transient"): a new instance per resolution."""
    def register_factory(self, service_type: type, factory: Callable[[], Any], lifetime: str = "singleton") -> None:
        """Registers `factory` (called with no arguments) for `service_type`. A "singleton" factory's
        product is kept once it is not None; "scoped" and "transient" call the factory on each
        resolution; ValueError for any other lifetime."""
    def alias(self, name: str, service_type: type) -> None:
        """Makes the string `name` resolve to `service_type`'s key (followed once, never checked)."""
    def unregister(self, service_type: type | str) -> None:
        """Removes the registration of a class (its key) or of a key given as text; unknown keys are ignored."""
    def resolve(self, service_type: type | str, scope: Scope | None = None, _stack: set[str] | None = None) -> Any:
        """The instance registered for a class (by its name) or a name string (aliases followed once).
        ServiceNotFoundError for an unknown name (its note lists the registered names), ScopeError for a
        scoped service without `scope`, CircularDependencyError when a service needs itself while it is
        being built, RecursionError for a chain of constructors deeper than Python's recursion limit.
        A constructor parameter whose declared type is neither a class nor text (`Store | None`) is
        never injected: it keeps its default, or fails as not found."""
    def _resolve_by_name(self, name: str, scope: Scope | None, _stack: set[str]) -> Any: ...
    def _create_instance(self, cls: Any, scope: Scope | None, _stack: set[str]) -> Any: ...
    def resolve_lazy(self, service_type: type) -> Callable[[], Any]:
        """A callable of no arguments that resolves `service_type` on its first call and keeps the result."""
    def create_scope(self, name: str = "request") -> Scope:
        """A new Scope named `name` whose parent is the container's scope "app"."""
    def _has_registered_service(self, name: str) -> bool: ...
    def _optional_service(self, name: str) -> Any | None: ...
    def _warn_if_memory_backend_frozen(self, key: str) -> None: ...
    def _build_memory_backend(self) -> MemoryBackend: ...
    def _build_community_store(self) -> CommunityStore: ...

def _create_logger(config: dict[str, Any] | None) -> Logger: ...
def _create_observability_collector(config: dict[str, Any] | None = None) -> ObservabilityCollector: ...
def _create_metrics_collector_or_none(collector: Any, config: dict[str, Any] | None = None) -> ObservabilityCollector | None: ...
def _create_middleware_pipeline(collector: Any, config: dict[str, Any] | None = None) -> MiddlewarePipeline: ...
def _swarm_conversation_id(*, tenant: str | None, run_id: str, participant: str) -> str: ...
def _render_participant_task(task_input: Mapping[Any, Any]) -> str: ...
def _swarm_participant_executor(delegation: Any) -> Callable[[str, Mapping[str, Any]], Awaitable[dict[str, Any]]]: ...
def _create_agent_runtime(middleware: Any = None, coordinator: Any = None) -> AgentRuntime: ...
def _create_voice_runtime(agents: Any, events: Any = None) -> VoiceRuntime: ...
def _create_tool_runtime(tool_registry: Any, middleware: Any = None) -> ToolRuntime: ...
def _create_workflow_runtime(agents: Any, tools: Any, knowledge: Any, memory_store: Any, memory_search: Any, prompts: Any,
                             memory: Any = None, middleware: Any = None, config: Any = None) -> WorkflowRuntime: ...
def _create_prompt_runtime() -> PromptRuntime: ...
def _create_knowledge_runtime(vector_store: Any = None, embedder: Any = None, options: Any = None, graph_store: Any = None) -> KnowledgeRuntime: ...
def _create_evaluation_runtime() -> EvaluationRuntime: ...
def _create_prediction_store(name: Any, path: Any) -> PredictionStore: ...
def _create_prediction_runtime(options: Any = None) -> PredictionRuntime: ...
def _create_organization_manager(agents: Any, events: Any, config: Any = None) -> InMemoryOrganizationManager: ...
def _create_swarm_manager(organization: Any, agents: Any, events: Any, config: Any = None) -> InMemorySwarmManager: ...
def _create_swarm_coordinator(organization: Any, events: Any = None, config: Any = None) -> SwarmCoordinatorImpl: ...

MEMORY_PIPELINE_OPTIONS: Final[frozenset[str]]
_CONSOLIDATION_OPTION_KEYS: Final[tuple[str, ...]]
_WARNED_UNREAD_OPTIONS: set[str]
_DEFAULT_CROSS_ENCODER_MODEL: Final[str]

class _RecordSource:
    @property
    def _backend(self) -> Any: ...
    async def __call__(self, tenant: Any) -> Any: ...

class _BackendFeedbackStore:
    def __init__(self, backend: Any) -> None: ...
    @property
    def _backend(self) -> Any: ...
    async def put(self, feedback: Any, tenant: Any) -> None: ...
    async def list(self, tenant: Any, result_id: Any = None, limit: Any = 100) -> Any: ...

def _create_memory_backend() -> MemoryBackend: ...
def _try_resolve_backend_class(spec: str, registry: Any = None) -> type[MemoryBackend] | None: ...
def _constructor_kwargs(cls: Any) -> tuple[frozenset[str], bool]: ...
def _backend_options(options: Mapping[str, Any] | None, cls: Any = None) -> dict[str, Any] | None: ...
def _report_unread_options(options: Mapping[str, Any] | None, backend: Any) -> None: ...
def _resolve_memory_embedder(options: Mapping[str, Any] | None) -> Any: ...
def _resolve_memory_strategy(options: Mapping[str, Any], embedder: Any) -> Any: ...
def _resolve_memory_reranker(options: Mapping[str, Any], embedder: Any) -> Any: ...
def _resolve_memory_planner(options: Mapping[str, Any]) -> Any: ...
def _resolve_memory_summarizer(options: Mapping[str, Any]) -> Any: ...
def _resolve_pii_detector(options: Mapping[str, Any]) -> Any: ...
def _resolve_memory_selector(options: Mapping[str, Any] | None) -> SelectionGate | None: ...
def _create_memory_metrics() -> MemoryMetrics: ...
def _instrument(pipeline: Any, metrics: Any = None, collector: Any = None) -> InstrumentedPipeline: ...
def _create_memory_graph(backend: Any = None) -> MemoryGraph: ...
def _parse_promotable_types(raw: Iterable[Any]) -> frozenset[Any]: ...
def _create_memory_store_pipeline(
    backend: Any, graph: Any, metrics: Any = None, collector: Any = None, options: Any = None, embedder: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_search_pipeline(
    backend: Any, graph: Any, metrics: Any = None, collector: Any = None, options: Any = None, embedder: Any = None,
    selector: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_update_pipeline(
    backend: Any, metrics: Any = None, collector: Any = None, options: Any = None, embedder: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_delete_pipeline(
    backend: Any, graph: Any = None, metrics: Any = None, collector: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_archive_pipeline(backend: Any, metrics: Any = None, collector: Any = None) -> InstrumentedPipeline: ...
def _create_memory_restore_pipeline(
    backend: Any, metrics: Any = None, collector: Any = None, options: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_feedback_pipeline(backend: Any, metrics: Any = None, collector: Any = None) -> InstrumentedPipeline: ...
def _create_memory_consolidate_pipeline(
    backend: Any, graph: Any, metrics: Any = None, collector: Any = None, options: Any = None,
) -> InstrumentedPipeline: ...
def _create_memory_navigate_pipeline(backend: Any, metrics: Any = None, collector: Any = None) -> InstrumentedPipeline: ...
def _create_memory_runtime(
    backend: Any, store: Any, search: Any, update: Any, delete: Any, archive: Any, restore: Any, feedback: Any,
    consolidate: Any, navigate: Any, metrics: Any = None, collector: Any = None,
) -> MemoryRuntime: ...
def _derive_community_db_path(graph_db_path: str) -> str: ...
