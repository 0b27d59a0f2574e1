"""The container's provider tree: construction, access by name and by old name, overrides, wiring,
the installed memory backend, the lazy swarm coordinator and what loading the module does."""
import asyncio
import inspect
import json
import logging
import subprocess
import sys
import warnings

import pytest

import quarlo.core.container as module
from quarlo.core.container import Container, _LazyCoordinator, _Providers
from quarlo.core.di import containers, providers
from quarlo.memory.backend import InMemoryBackend
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.observability.collector import ObservabilityCollector

TOP_LEVEL = [
    "config", "logger", "event_emitter", "provider", "stt", "tts", "observability_collector", "middleware_pipeline",
    "metrics_collector_or_none", "memory", "doc_graph_store", "community_store", "tool", "agent", "voice_runtime",
    "knowledge_runtime", "prompt_runtime", "evaluation_runtime", "prediction_runtime", "organization_manager", "swarm",
    "workflow_runtime",
]


def walk(root, path):
    for part in path.split("."):
        root = getattr(root, part)
    return root


@pytest.fixture
def container():
    return Container()


@pytest.fixture
def recorded(monkeypatch):
    """Replaces module factories by recorders: the tree looks its factories up when it first builds."""
    calls = []

    def record(name):
        def factory(*args, **kwargs):
            product = type(name, (), {"args": args, "kwargs": kwargs})()
            calls.append((name, product))
            return product

        monkeypatch.setattr(module, name, factory, raising=False)

    for name in ["_create_tool_runtime", "_create_agent_runtime", "_create_organization_manager", "_create_swarm_manager",
                 "_create_swarm_coordinator", "_create_voice_runtime", "_create_prompt_runtime", "_create_workflow_runtime",
                 "_create_knowledge_runtime", "_create_memory_runtime", "_create_memory_store_pipeline",
                 "_create_memory_search_pipeline", "_create_memory_update_pipeline", "_create_memory_delete_pipeline",
                 "_create_memory_archive_pipeline", "_create_memory_restore_pipeline", "_create_memory_feedback_pipeline",
                 "_create_memory_consolidate_pipeline", "_create_memory_navigate_pipeline", "_create_memory_graph",
                 "_create_memory_metrics", "_create_memory_backend", "_resolve_memory_embedder"]:
        record(name)
    return calls


def test_tree_declaration_order_and_groups():
    assert list(_Providers.providers) == TOP_LEVEL
    assert list(module._Memory.providers) == ["collector", "options", "registry", "metrics", "backend", "graph", "embedder",
                                              "pipelines", "runtime"]
    assert list(module._MemoryPipelines.providers) == ["backend", "graph", "metrics", "collector", "options", "embedder",
                                                       "store", "search", "update", "delete", "archive", "restore",
                                                       "feedback", "consolidate", "navigate"]
    assert list(module._Swarm.providers) == ["organization", "agents", "events", "config", "manager", "coordinator"]
    assert [list(module._Tool.providers), list(module._Agent.providers)] == [["middleware", "registry", "runtime"]] * 2
    names = list(vars(module))
    assert names.index("_Tool") < names.index("_Agent") < names.index("_Swarm") < names.index("_MemoryPipelines") \
        < names.index("_Memory") < names.index("_Providers") < names.index("Container")


def test_construction_builds_nothing_and_configuration_is_read_on_first_build(container):
    assert isinstance(container._providers, _Providers) and container._memory_backend_resolved is False
    from quarlo.config.base import ValidationError

    container.config.from_dict({"logging": {"level": 5}, "observability": {"enabled": "x"}})  # refused only when built
    with pytest.raises(ValidationError, match="level"):
        container.logger()
    with pytest.raises(ValidationError, match="enabled"):
        container.observability_collector()


def test_shared_registries_and_per_container_products():
    one, two = Container(), Container()
    for name in ("provider", "stt", "tts"):
        assert getattr(one, name)() is getattr(two, name)()
    assert one.provider() is module._provider_default_registry()
    assert one.event_emitter() is one.event_emitter() and one.event_emitter() is not two.event_emitter()
    assert one.middleware_pipeline() is not two.middleware_pipeline()
    assert one.tool.registry() is one.tool.registry() is not two.tool.registry()


@pytest.mark.parametrize("first", ["middleware_pipeline", "metrics_collector_or_none"])
def test_one_collector_per_container_whatever_builds_first(container, first):
    container.config.from_dict({"observability": {"middleware_enabled": True}})
    getattr(container, first)()
    collector = container.observability_collector()
    assert isinstance(collector, ObservabilityCollector)
    assert container.metrics_collector_or_none() is collector is container.memory.collector()
    assert len(container.middleware_pipeline().middleware) == 1


def test_metrics_off_gives_memory_no_collector(container):
    container.config.from_dict({"observability": {"metrics_enabled": False}})
    assert isinstance(container.observability_collector(), ObservabilityCollector)
    assert container.memory.collector() is None and container.memory.options() is None


def test_groups_receive_their_inputs(container, recorded):
    container.config.from_dict({"swarm": {"max_sessions": 3}, "prediction": {"options": {"store": "memory"}}})
    tool_runtime = container.tool.runtime()
    assert tool_runtime is container.tool.runtime()
    assert tool_runtime.kwargs == {"tool_registry": container.tool.registry(), "middleware": container.middleware_pipeline()}
    assert isinstance(tool_runtime.kwargs["middleware"], MiddlewarePipeline)

    agent_runtime = container.agent.runtime()
    assert [name for name, _ in recorded] == ["_create_tool_runtime", "_create_agent_runtime"]  # no swarm built
    lazy = agent_runtime.kwargs["coordinator"]
    assert isinstance(lazy, _LazyCoordinator) and lazy.name == "swarm" and lazy._provider is container.swarm.coordinator
    assert container.agent.registry() is not None and "registry" not in agent_runtime.kwargs

    manager = container.swarm.manager()
    organization = container.organization_manager()
    assert organization.kwargs == {"agents": agent_runtime, "events": container.event_emitter(), "config": None}
    assert manager.kwargs == {"organization": organization, "agents": agent_runtime, "events": container.event_emitter(),
                              "config": {"max_sessions": 3}}
    coordinator = container.swarm.coordinator()
    assert coordinator.kwargs == {"organization": organization, "events": container.event_emitter(),
                                  "config": {"max_sessions": 3}}
    assert container.prompt_runtime().kwargs == {}


def test_workflow_runtime_brings_its_inputs_into_being_in_order(container, recorded):
    workflow = container.workflow_runtime()
    order = [name for name, _ in recorded]
    assert order.index("_create_agent_runtime") < order.index("_create_tool_runtime") \
        < order.index("_create_knowledge_runtime") < order.index("_create_memory_store_pipeline") \
        < order.index("_create_memory_search_pipeline") < order.index("_create_memory_runtime") \
        < order.index("_create_prompt_runtime") < order.index("_create_workflow_runtime")
    assert list(workflow.kwargs) == ["agents", "tools", "knowledge", "memory_store", "memory_search", "memory", "prompts",
                                     "middleware", "config"]
    assert workflow.kwargs["memory_store"] is container.memory.pipelines.store()
    assert workflow.kwargs["memory"].kwargs["store"] is container.memory.pipelines.store()
    assert workflow.kwargs["config"] is None


def test_lazy_coordinator_builds_once_and_retries_after_a_failure():
    built = []

    class Real:
        async def coordinate(self, agents, task, context):
            await asyncio.sleep(0)
            return (agents, task, context)

    def provider():
        built.append(1)
        if len(built) == 1:
            raise RuntimeError("swarm unavailable")
        return Real()

    lazy = _LazyCoordinator(provider)
    assert lazy.name == "swarm" and built == [] and lazy._real is None
    assert inspect.iscoroutinefunction(_LazyCoordinator.coordinate)

    async def run():
        with pytest.raises(RuntimeError):
            await lazy.coordinate(["a"], "t", None)
        assert lazy._real is None
        return await asyncio.gather(lazy.coordinate(["a"], "t", 1), lazy.coordinate(["b"], "u", 2))

    assert asyncio.run(run()) == [(["a"], "t", 1), (["b"], "u", 2)] and len(built) == 2


@pytest.mark.parametrize(("old", "path"), list(Container._RENAMED_PROVIDERS.items()))
def test_old_names_reach_the_current_provider_with_a_warning_at_the_caller(container, old, path):
    with pytest.warns(DeprecationWarning) as caught:
        line = inspect.currentframe().f_lineno + 1
        found = getattr(container, old)
    assert found is walk(container._providers, path)
    assert len(caught) == 1 and caught[0].filename == __file__ and caught[0].lineno == line
    assert str(caught[0].message) == f"Container.{old} is now Container.{path}; this alias is deprecated and will be removed."


def test_old_name_warns_each_time_and_unknown_names_fail_silently(container):
    with pytest.warns(DeprecationWarning) as caught:
        container.memory_backend, container.memory_backend  # noqa: B018
    assert len(caught) == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(AttributeError):
            container.no_such_provider  # noqa: B018
        assert container.logger is container._providers.logger


def test_renamed_provider_counts_its_own_frame(container):
    with pytest.warns(DeprecationWarning) as caught:
        line = inspect.currentframe().f_lineno + 1
        found = container._renamed_provider("tool_runtime", stacklevel=2)
    assert found is container.tool.runtime and caught[0].lineno == line


def test_override_with_a_group(container):
    class Overrides(containers.DeclarativeContainer):
        logger = providers.Object("logger!")
        memory_runtime = providers.Object("runtime!")
        memory_backend = providers.Object("backend!")
        knowledge = providers.Object("nowhere")

    with pytest.warns(Warning) as recorded:
        line = inspect.currentframe().f_lineno + 1
        container.override(Overrides)
    assert container.logger() == "logger!" and container.memory.runtime() == "runtime!"
    assert container.memory.backend() == "backend!"
    # A collection inside the call may finalize what an earlier test of this worker left behind (an
    # event loop never closed warns "unclosed event loop"): that warning is not the call's.
    caught = [w for w in recorded if not issubclass(w.category, ResourceWarning)]
    kinds = [(w.category, w.lineno) for w in caught]
    assert kinds == [(DeprecationWarning, line), (DeprecationWarning, line), (UserWarning, line)]
    unmatched = str(caught[2].message)
    assert unmatched.startswith("Container.override(...): 'knowledge' matches no provider on this container, "
                                "so that override was NOT applied. ")
    assert all(w.filename == __file__ for w in caught)


def test_override_with_no_provider_mapping_goes_to_the_tree(container):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match="provider group"):
            container.override(object())

        class Empty(containers.DeclarativeContainer):
            pass

        assert container.override(Empty) is None


def test_override_providers(container):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        empty = container.override_providers()
        assert empty.container is container._providers and empty.overridden_providers == ()
        context = container.override_providers(tool=providers.Object("tool group"))
        assert container.tool() == "tool group" and context.overridden_providers == (container._providers.tool,)
    with pytest.warns(DeprecationWarning) as caught:
        line = inspect.currentframe().f_lineno + 1
        context = container.override_providers(memory_backend="b", event_emitter="e")
    assert caught[0].lineno == line and "memory_backend" in str(caught[0].message)
    assert context.overridden_providers == (container.memory.backend, container._providers.event_emitter)
    assert (container.memory.backend(), container.event_emitter()) == ("b", "e")
    with pytest.warns(DeprecationWarning), pytest.raises(AttributeError):
        container.override_providers(tool_runtime="t", nonsense="x")
    assert container.tool.runtime() == "t"


def test_use_memory_backend(container):
    first, second = InMemoryBackend(), InMemoryBackend()
    container.use_memory_backend(first)
    assert container.memory.backend() is first
    container.use_memory_backend(second)
    assert container.memory.backend() is second and container._memory_backend_resolved is False


@pytest.mark.parametrize("bad", [{"a": 1}, object(), InMemoryBackend])
def test_use_memory_backend_refuses_anything_else(container, bad):
    with pytest.raises(TypeError) as info:
        container.use_memory_backend(bad)
    text = str(info.value)
    assert text.startswith("use_memory_backend expects an instance of quarlo.memory.backend.MemoryBackend, got " + repr(bad))
    assert text.endswith("it is not the storage ABC and must not be confused with it.")


def test_doc_graph_store_builder_follows_the_knowledge_options(tmp_path):
    from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
    from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore

    plain = Container()
    assert isinstance(plain.doc_graph_store(), InMemoryGraphStore)
    on_file = Container()
    on_file.config.from_dict({"knowledge": {"options": {"graph_db_path": str(tmp_path / "graph.db")}}})
    assert not (tmp_path / "graph.db").exists()  # nothing opened at construction or configuration
    store = on_file.doc_graph_store()
    assert isinstance(store, SqliteGraphStore) and on_file.doc_graph_store() is store


def test_knowledge_runtime_builder_reads_services_and_the_graph_store(container, recorded):
    class VectorStore:
        pass

    container.register(VectorStore, VectorStore)
    container.config.from_dict({"knowledge": {"options": {"incremental": True}}})
    runtime = container.knowledge_runtime()
    assert runtime.kwargs["vector_store"] is container.resolve("VectorStore")
    assert runtime.kwargs["embedder"] is None and runtime.kwargs["options"] == {"incremental": True}
    assert runtime.kwargs["graph_store"] is container.doc_graph_store()


def test_wire_and_unwire_forward_to_the_tree(container, monkeypatch):
    import types

    probe = types.ModuleType("quarlo_container_wire_probe")

    @containers.inject
    def handler(emitter=containers.Provide["event_emitter"]):
        return emitter

    handler.__module__ = probe.__name__
    probe.handler = handler
    monkeypatch.setitem(sys.modules, probe.__name__, probe)
    assert container.wire(modules=[probe]) is None
    assert handler() is container.event_emitter()
    container.unwire()
    assert isinstance(handler(), containers.Provide)


def test_secrets_in_the_configuration_are_never_logged(caplog, capsys):
    secret = "sk-very-secret-0123456789"
    caplog.set_level(logging.DEBUG)
    container = Container()
    container.config.from_dict({"memory": {"options": {"embedding_api_key": secret}}, "logging": {"level": "DEBUG"},
                                "providers": {"openai": {"api_key": secret}}})
    container.logger().info("probe_event", n=1)
    container.observability_collector()
    container.middleware_pipeline()
    assert container.memory.options() == {"embedding_api_key": secret}
    out = capsys.readouterr()
    assert secret not in out.out + out.err
    assert all(secret not in record.getMessage() and secret not in repr(record.__dict__) for record in caplog.records)


# What the container's factories import when they first run, never at load.
LATE_IMPORTS = (
    ["quarlo.memory." + m for m in ["backend", "backend.factory", "graph", "intelligence", "pii", "quota", "repositories",
                                    "runtime", "selection", "tenant", "types", "planner"]]
    + ["quarlo.memory.strategy." + m for m in ["keyword", "semantic", "hybrid", "rrf"]]
    + ["quarlo.memory.reranker." + m for m in ["keyword", "cross_encoder", "embedding", "llm"]]
    + ["quarlo.memory.pipeline." + m for m in ["store", "search", "update", "delete", "archive", "restore", "feedback",
                                               "consolidate", "navigate", "registry", "instrumented"]]
    + ["quarlo.errors.memory"]
    + ["quarlo.embedding." + m for m in ["tfidf", "sentence_transformer", "openai", "gemini"]]
    + ["quarlo.runtime.knowledge." + m for m in ["runtime", "storage", "storage_impl", "incremental", "policies.retrieval"]]
    + ["quarlo.tools." + m for m in ["providers", "runtime", "validators"]]
    + ["quarlo.runtime." + m for m in ["agent.runtime", "prompt.runtime", "evaluation.runtime", "voice.runtime",
                                       "workflow.runtime", "workflow.checkpoint"]]
    + ["quarlo.runtime.prediction." + m for m in ["runtime", "comparators", "errors", "in_memory", "sqlite"]]
    + ["quarlo.organization.manager_impl", "quarlo.organization.types.models"]
    + [f"quarlo.organization.{m}.in_memory" for m in ["context", "delegation", "policy", "registry", "responsibility",
                                                      "routing", "team"]]
    + ["quarlo.swarm.config", "quarlo.swarm.coordinator", "quarlo.swarm.manager_impl"]
    + [f"quarlo.swarm.{m}.in_memory" for m in ["collaboration", "communication", "conflict", "consensus", "distribution",
                                               "policy", "registry", "security", "session"]]
    + ["quarlo.observability." + m for m in ["config", "collector", "exporters.otel", "middleware.observability"]]
)

# Of those, the runtimes and adapters that no package body loads either: absent after the import.
LATE_ONLY = [
    "quarlo.runtime.agent.runtime", "quarlo.runtime.prompt.runtime", "quarlo.runtime.evaluation.runtime",
    "quarlo.runtime.voice.runtime", "quarlo.runtime.workflow.runtime", "quarlo.runtime.workflow.checkpoint",
    "quarlo.runtime.prediction.runtime", "quarlo.runtime.prediction.sqlite", "quarlo.organization.manager_impl",
    "quarlo.swarm.coordinator", "quarlo.swarm.manager_impl", "quarlo.memory.strategy.semantic",
    "quarlo.memory.reranker.cross_encoder", "quarlo.memory.planner", "quarlo.memory.selection",
    "quarlo.embedding.tfidf", "quarlo.embedding.openai", "quarlo.embedding.sentence_transformer",
    "quarlo.embedding.gemini", "quarlo.observability.middleware.observability",
]

# The standard library's names the container's code uses are bound on their first lookup, not at load.
LAZY_STDLIB_NAMES = ["inspect", "logging", "warnings", "Callable", "Path", "Any", "cast"]
LOAD_TIME_NAMES = [
    "containers", "providers", "AgentRegistry",
    "LoggingConfig", "CircularDependencyError", "DuplicateServiceError", "ScopeError", "ServiceNotFoundError", "Scope",
    "EventEmitter", "Logger", "configure_json_logging", "MemoryRegistry", "MiddlewarePipeline",
    "_provider_default_registry", "ProviderRegistry", "InMemoryCommunityStore", "SqliteCommunityStore",
    "InMemoryGraphStore", "SqliteGraphStore", "_speech_stt_default_registry", "_speech_tts_default_registry",
    "ToolRegistry",
]

# Records, for every module of the package loaded, the module whose body was running when its loading
# began (the package's loader keeps the record; the bridge's test module loads no other module).
TRACE_IMPORTERS = """
import sys
import quarlo._bridge_testing as _bt
_bt.trace_loads(True)
"""
IMPORTERS = ("importer = {}\n"
             "for kind, name, by in _bt.traced_loads():\n"
             "    if kind == 'start':\n"
             "        importer.setdefault(name, by)\n")


def fresh(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=None)
    return json.loads(out.stdout)


def test_module_load_imports_in_order_and_builds_nothing():
    assert len(LATE_IMPORTS) == len(set(LATE_IMPORTS)) == 80
    result = fresh(
        TRACE_IMPORTERS + "import json\n"
        "import quarlo.core.container as m\n"
        "_bt.trace_loads(False)\n" + IMPORTERS +
        "print(json.dumps({'names': [n for n in vars(m) if not n.startswith('__')],"
        " 'modules': sorted(sys.modules), 'importer': importer}))\n"
    )
    names, importer = result["names"], result["importer"]
    assert names[:len(LOAD_TIME_NAMES)] == LOAD_TIME_NAMES
    assert [n for n in LAZY_STDLIB_NAMES if n in names] == []
    assert "default_registry" not in names and "default_stt_registry" not in names and "default_tts_registry" not in names
    # The trace sees the container's own load-time imports ...
    assert importer["quarlo.core.di.containers"] == "quarlo.core.container"
    assert importer["quarlo.tools"] == "quarlo.core.container"  # the package of quarlo.tools.registry
    # ... and no late import among them: those that are loaded come from the package bodies of the
    # load-time imports (quarlo.tools loads its runtime, quarlo.memory its pipelines, ...).
    loaded = [m for m in LATE_IMPORTS if m in result["modules"]]
    assert {m: importer.get(m) for m in loaded if importer.get(m) in (None, "quarlo.core.container")} == {}
    assert [m for m in LATE_ONLY if m in result["modules"]] == []


def test_memory_group_hands_each_factory_its_inputs(container, recorded):
    container.config.from_dict({"memory": {"options": {"strategy": "keyword"}}})
    runtime = container.memory.runtime()
    pipelines = container.memory.pipelines
    backend, graph, metrics = container.memory.backend(), container.memory.graph(), container.memory.metrics()
    options, embedder = {"strategy": "keyword"}, container.memory.embedder()
    assert embedder.args == (options,) and graph.kwargs == {"backend": backend}
    expected = {
        "store": ["backend", "graph", "metrics", "collector", "options", "embedder"],
        "search": ["backend", "graph", "metrics", "collector", "options", "embedder"],
        "update": ["backend", "metrics", "collector", "options", "embedder"],
        "delete": ["backend", "graph", "metrics", "collector"],
        "archive": ["backend", "metrics", "collector"],
        "restore": ["backend", "metrics", "collector", "options"],
        "feedback": ["backend", "metrics", "collector"],
        "consolidate": ["backend", "graph", "options", "metrics", "collector"],
        "navigate": ["backend", "metrics", "collector"],
    }
    values = {"backend": backend, "graph": graph, "metrics": metrics, "collector": container.metrics_collector_or_none(),
              "options": options, "embedder": embedder}
    for operation, inputs in expected.items():
        pipeline = getattr(pipelines, operation)()
        assert list(pipeline.kwargs) == inputs and all(pipeline.kwargs[k] is values[k] or pipeline.kwargs[k] == values[k]
                                                       for k in inputs)
        assert runtime.kwargs[operation] is pipeline
    assert list(runtime.kwargs) == ["backend", *expected, "metrics", "collector"]
    assert [name for name, _ in recorded].count("_create_memory_metrics") == 1  # one metrics object per container


def test_memory_factories_follow_the_module_attribute_and_refuse_inputs_they_do_not_take(monkeypatch):
    made = []

    def navigate(backend, metrics=None, collector=None):
        made.append(type("Navigate", (), {"backend": backend})())
        return made[-1]

    monkeypatch.setattr(module, "_create_memory_navigate_pipeline", navigate)
    container = Container()
    runtime = container.memory.runtime()
    pipelines = container.memory.pipelines
    assert pipelines.navigate() is made[0] and made[0].backend is container.memory.backend()
    assert type(pipelines.archive()).__name__ == "InstrumentedPipeline"  # the others are the module's own
    assert runtime is container.memory.runtime() and len(made) == 1

    # A keyword the factory does not take reaches the module function, which names it.
    other = Container()
    other.memory.pipelines.archive.add_kwargs(options={})
    with pytest.raises(TypeError, match=r"_create_memory_archive_pipeline\(\) got an unexpected keyword argument 'options'"):
        other.memory.runtime()
    with pytest.raises(TypeError, match="unexpected keyword argument 'options'"):
        other.memory.pipelines.archive()  # a failed build keeps nothing
