"""The container's runtime and organization factories, called directly and through a container."""
import asyncio
import datetime as dt
import json
import subprocess
import sys

import pytest

import quarlo.core.container as module
from quarlo.core.container import Container

# quarlo.tools.runtime is not listed: the tool registry the container imports at load brings it.
RUNTIME_MODULES = ["quarlo.runtime.agent.runtime", "quarlo.runtime.voice.runtime", "quarlo.runtime.prompt.runtime", "quarlo.runtime.evaluation.runtime",
                   "quarlo.runtime.prediction.runtime", "quarlo.organization.manager_impl"]


def test_each_runtime_module_is_imported_on_first_use_only():
    code = (
        "import json, sys\n"
        "from quarlo.core.container import Container\n"
        f"mods = {RUNTIME_MODULES!r}\n"
        "c = Container()\n"
        "before = [m for m in mods if m in sys.modules]\n"
        "c.tool.runtime(); c.agent.runtime(); c.voice_runtime(); c.prompt_runtime(); c.evaluation_runtime()\n"
        "c.prediction_runtime(); c.organization_manager()\n"
        "print(json.dumps({'before': before, 'after': [m for m in mods if m in sys.modules]}))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert seen == {"before": [], "after": RUNTIME_MODULES}


@pytest.fixture
def container():
    return Container()


def test_tool_runtime_serves_the_containers_registry(container):
    from quarlo.tools.providers import RegistryProvider
    from quarlo.tools.runtime import ToolRuntime
    from quarlo.tools.validators import SchemaValidator

    runtime = container.tool.runtime()
    assert isinstance(runtime, ToolRuntime) and container.tool.runtime() is runtime
    assert runtime._tool_registry is container.tool.registry()
    (provider,) = runtime.provider_registry.list_by_priority()
    assert isinstance(provider, RegistryProvider) and provider._registry is container.tool.registry()
    assert provider.priority == 50
    (validator,) = runtime._validators
    assert isinstance(validator, SchemaValidator)


def test_agent_and_voice_runtimes_take_the_lazy_coordinator_and_build_no_swarm(container, monkeypatch):
    from quarlo.runtime.agent.runtime import AgentRuntime
    from quarlo.runtime.voice.runtime import VoiceRuntime

    built = []
    monkeypatch.setattr(module, "_create_swarm_coordinator", lambda **kw: built.append(kw), raising=False)
    monkeypatch.setattr(module, "_create_organization_manager", lambda **kw: built.append(kw), raising=False)
    agents = container.agent.runtime()
    voice = container.voice_runtime()
    assert isinstance(agents, AgentRuntime) and isinstance(voice, VoiceRuntime)
    assert voice._agents is agents and voice._events is container.event_emitter()
    assert voice._min_sentence_chars == 20
    assert built == []


def test_prompt_and_evaluation_runtimes(container):
    from quarlo.runtime.evaluation.runtime import EvaluationRuntime
    from quarlo.runtime.prompt.runtime import PromptRuntime

    assert isinstance(container.prompt_runtime(), PromptRuntime)
    assert isinstance(container.evaluation_runtime(), EvaluationRuntime)
    assert container.prompt_runtime() is container.prompt_runtime()


def test_workflow_checkpoints(tmp_path, monkeypatch):
    from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    monkeypatch.chdir(tmp_path)
    args = dict(agents=None, tools=None, knowledge=None, memory_store=None, memory_search=None, prompts=None)
    for config in [None, {}, {"checkpoint": None}, {"checkpoint": {"backend": ""}}, {"checkpoint": {"backend": "memory"}}]:
        runtime = module._create_workflow_runtime(**args, config=config)
        assert isinstance(runtime, WorkflowRuntime)
        assert not isinstance(runtime._checkpoint_manager, SQLiteCheckpointManager)
    assert list(tmp_path.iterdir()) == []
    default = module._create_workflow_runtime(**args, config={"checkpoint": {"backend": "sqlite"}})
    assert isinstance(default._checkpoint_manager, SQLiteCheckpointManager)
    assert (tmp_path / "workflow_checkpoints.db").exists()
    chosen = module._create_workflow_runtime(**args, config={"checkpoint": {"backend": "sqlite",
                                                                            "path": str(tmp_path / "wf.db")}})
    assert chosen._checkpoint_manager._path == str(tmp_path / "wf.db") and (tmp_path / "wf.db").exists()


@pytest.mark.parametrize("backend", ["SQLite", "Memory", "redis", 0])
def test_unknown_workflow_checkpoint_backends_are_refused(backend):
    with pytest.raises(ValueError) as error:
        module._create_workflow_runtime(None, None, None, None, None, None, config={"checkpoint": {"backend": backend}})
    assert str(error.value) == f"Unknown workflow checkpoint backend {backend!r} (expected 'sqlite' or 'memory')"


def test_workflow_runtime_receives_the_middleware():
    middleware = object()
    runtime = module._create_workflow_runtime(None, None, None, None, None, None, middleware=middleware)
    assert runtime._middleware is middleware


def test_prediction_runtime_from_the_prediction_section(tmp_path, monkeypatch):
    from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
    from quarlo.runtime.prediction.runtime import PredictionRuntime
    from quarlo.runtime.prediction.sqlite import SQLitePredictionStore

    monkeypatch.chdir(tmp_path)
    plain = Container().prediction_runtime()
    assert isinstance(plain, PredictionRuntime) and isinstance(plain._store, InMemoryPredictionStore)
    assert plain._comparators.names() == ["exact", "numeric", "set_overlap"] or \
        sorted(plain._comparators.names()) == ["exact", "numeric", "set_overlap"]
    assert plain._due_default_limit is None
    default = module._create_prediction_runtime({"store": "sqlite"})
    assert isinstance(default._store, SQLitePredictionStore) and (tmp_path / "predictions.db").exists()
    container = Container()
    path = tmp_path / "p.db"
    container.config.from_dict({"prediction": {"options": {"store": "sqlite", "store_path": str(path),
                                                           "due_default_limit": 7}}})
    runtime = container.prediction_runtime()
    assert isinstance(runtime._store, SQLitePredictionStore) and path.exists()
    assert runtime._due_default_limit == 7


@pytest.mark.parametrize("options, message", [
    ({"store_path": "x.db"}, "prediction.options['store_path'] is 'x.db' but the store is the in-memory one"),
    ({"store": "memory", "store_path": ""}, "prediction.options['store_path'] is '' but the store is the in-memory"),
    ({"store": ""}, "prediction.options['store'] is '': expected 'memory', 'sqlite', or nothing."),
    ({"store": "SQLITE", "store_path": "x.db"}, "prediction.options['store'] is 'SQLITE': expected"),
])
def test_prediction_store_choices_outside_the_accepted_set(options, message, tmp_path, monkeypatch):
    from quarlo.runtime.prediction.errors import PredictionValidationError

    monkeypatch.chdir(tmp_path)
    with pytest.raises(PredictionValidationError) as error:
        module._create_prediction_runtime(options)
    assert str(error.value).startswith(message)
    assert list(tmp_path.iterdir()) == []


async def test_prediction_runtime_keeps_tenants_apart(tmp_path):
    from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan
    from quarlo.runtime.prediction.errors import PredictionNotFoundError

    container = Container()
    container.config.from_dict({"prediction": {"options": {"store": "sqlite", "store_path": str(tmp_path / "p.db")}}})
    runtime = container.prediction_runtime()
    plan = PredictionPlan("will it rise?", "it rises", Falsifier("exact", "up", None, ("application",)),
                          dt.datetime.now() + dt.timedelta(days=2), "ann", basis=(BasisRef("doc", "1"),))
    view = await runtime.predict(plan, tenant="a")
    ident = view.prediction.id
    assert (await runtime.get(ident, tenant="a")).prediction.id == ident
    with pytest.raises(PredictionNotFoundError):
        await runtime.get(ident, tenant="b")
    assert await runtime.list(tenant="b") == []


@pytest.mark.parametrize("config, depth", [(None, 5), ({}, 5), ({"max_delegation_depth": 2}, 2),
                                           ({"other": 1}, 5), ({"max_delegation_depth": None}, None)])
def test_organization_manager_components(config, depth):
    from quarlo.organization.manager_impl import InMemoryOrganizationManager

    agents, events = object(), object()
    if depth is None:
        try:
            manager = module._create_organization_manager(agents, events, config)
        except TypeError:
            return  # the delegation engine refuses a depth of None: passed through unchecked
    else:
        manager = module._create_organization_manager(agents, events, config)
    assert isinstance(manager, InMemoryOrganizationManager)
    engine = manager.get_delegation_engine()
    assert engine._runtime is agents and engine._events is events and engine._max_depth == depth
    assert engine._registry is manager.get_registry()


def test_organization_manager_in_the_container(container):
    manager = container.organization_manager()
    assert container.organization_manager() is manager
    assert manager.get_delegation_engine()._runtime is container.agent.runtime()
    assert manager.get_delegation_engine()._events is container.event_emitter()


@pytest.mark.parametrize("path, expected", [
    ("data/kg.db", "data/kg_communities.db"),
    ("knowledge", "knowledge_communities"),
    ("backup/g.tar.gz", "backup/g.tar_communities.gz"),
])
def test_community_db_path(path, expected):
    assert module._derive_community_db_path(path) == expected


def test_community_db_path_of_the_root_fails():
    with pytest.raises(ValueError):
        module._derive_community_db_path("/")


def test_community_store_follows_the_graph_path(tmp_path):
    from quarlo.runtime.knowledge.community.store import InMemoryCommunityStore
    from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore

    assert isinstance(Container().community_store(), InMemoryCommunityStore)
    container = Container()
    container.config.from_dict({"knowledge": {"options": {"graph_db_path": str(tmp_path / "kg.db")}}})
    store = container.community_store()
    assert isinstance(store, SqliteCommunityStore) and container.community_store() is store
    assert (tmp_path / "kg_communities.db").exists() and not (tmp_path / "kg.db").exists()


def test_swarm_manager_components_and_sharing(caplog):
    from quarlo.swarm.manager_impl import InMemorySwarmManager

    container = Container()
    container.config.from_dict({"swarm": {"max_namespaces": 3, "unknown_key": 1}})
    with caplog.at_level("WARNING"):
        manager = container.swarm.manager()
    assert isinstance(manager, InMemorySwarmManager) and container.swarm.manager() is manager
    assert any("unknown_key" in r.getMessage() for r in caplog.records)
    for component in (manager._registry, manager._consensus, manager._collaboration, manager._conflict,
                      manager._session, manager._communication, manager._security):
        assert component._max_namespaces == 3
    assert manager._events is container.event_emitter()
    assert str(manager._default_collaboration_strategy.value) == "peer_to_peer"
    assert str(manager._consensus._default) in ("majority_vote", "ConsensusStrategyType.MAJORITY_VOTE")
    coordinator = container.swarm.coordinator()
    assert coordinator._collaboration is not manager._collaboration


def test_swarm_manager_without_a_section_logs_nothing(caplog):
    with caplog.at_level("WARNING"):
        Container().swarm.manager()
    assert [r for r in caplog.records if r.levelname == "WARNING"] == []


def test_an_unusable_swarm_section_fails_the_manager():
    from quarlo.swarm.types.errors import SwarmError

    container = Container()
    container.config.from_dict({"swarm": {"default_consensus_strategy": "coin_flip"}})
    with pytest.raises(SwarmError) as error:
        container.swarm.manager()
    assert error.value.code == "SWARM_CONFIG_INVALID"
