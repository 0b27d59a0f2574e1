"""The Engine: construction, lifecycle with its log records and events, request running."""
import asyncio
import gc
import json
import weakref

import pytest

import quarlo
from quarlo import Config, Engine
from quarlo.capabilities import CapabilityDescriptor, ImplementationEntry
from quarlo.core.lifecycle import LifecycleState
from quarlo.memory.backend import InMemoryBackend
from quarlo.plugins import Plugin


@pytest.fixture(autouse=True)
def no_env(monkeypatch):
    import os
    for key in list(os.environ):
        if key.startswith("QUARLO_"):
            monkeypatch.delenv(key)


@pytest.fixture
def log_path(tmp_path):
    return tmp_path / "engine.log"


@pytest.fixture
def engine(log_path):
    return Engine(Config(logging={"output": "file", "file_path": str(log_path)}))


def records(path):
    lines = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
    return [r for r in lines if r["event"].startswith(("engine_", "lifecycle_"))]


def register(engine, name, fn):
    engine.capabilities.register(CapabilityDescriptor(name, "1.0.0", "language_model", "me", "d"),
                                 [ImplementationEntry("impl", "test", fn)])


def test_a_new_engine_holds_the_defaults_and_builds_only_logger_and_emitter():
    e = Engine()
    assert e.config.model_dump() == Config().model_dump()
    assert not e.is_running and e.collector is None and e.capabilities.list() == []
    assert e.logger is e.container.logger() and e.events is e.container.event_emitter()
    assert e.lifecycle.state is LifecycleState.CREATED


def test_a_given_config_wins_over_a_path(tmp_path):
    cfg = Config(app_name="given")
    bad = tmp_path / "bad.yaml"
    bad.write_text(":: not yaml [")
    assert Engine(cfg, str(bad)).config is cfg
    assert Engine(config=cfg, config_path=str(tmp_path / "missing.yaml")).config is cfg


def test_a_path_loads_the_file_with_environment_overrides(tmp_path, monkeypatch):
    path = tmp_path / "app.yaml"
    path.write_text("app_name: from-file\nport: 9000\n")
    monkeypatch.setenv("QUARLO_PORT", "9100")
    e = Engine(config_path=str(path))
    assert (e.config.app_name, e.config.port) == ("from-file", 9100)
    assert Engine(config_path="").config.port == 9100  # no file: the defaults and the environment


@pytest.mark.parametrize("name", ["none.yaml", "app.YAML", "app.yaml.bak", "app"])
def test_a_path_given_in_vain_is_refused(tmp_path, name):
    from quarlo.errors.config import ConfigValidationError

    (tmp_path / "app.YAML").write_text("port: 9000\n")
    (tmp_path / "app.yaml.bak").write_text("port: 9000\n")
    (tmp_path / "app").write_text("port: 9000\n")
    with pytest.raises(ConfigValidationError, match=f"^configuration file {tmp_path / name} "):
        Engine(config_path=str(tmp_path / name))


def test_memory_backend_argument():
    backend = InMemoryBackend()
    assert Engine(memory=backend).container.memory.backend() is backend
    with pytest.raises(TypeError, match="^use_memory_backend expects an instance of quarlo.memory.backend.MemoryBackend, got "):
        Engine(memory=object())


def test_a_config_without_its_dictionary_dump_is_refused():
    with pytest.raises(AttributeError):
        Engine(config=object())


class DumpOnly:
    """A configuration as the engine reads it: only its dictionary dump."""

    app_name, environment = "dump", "development"

    def model_dump(self):
        return Config().model_dump()


@pytest.mark.parametrize("memory", [object(), "not a backend"])
def test_a_failed_construction_keeps_nothing_alive(memory):
    config = DumpOnly()
    alive = weakref.ref(config)
    with pytest.raises(TypeError):
        Engine(config=config, memory=memory)  # fails after the container was built and filled
    del config
    gc.collect()
    assert alive() is None


async def test_pipeline_is_built_once_and_sees_later_capabilities(engine):
    pipeline = engine.pipeline
    assert engine.pipeline is pipeline

    async def echo(context):
        return {"echo": context._request.data}

    register(engine, "echo", echo)
    response = await engine.run("hi", "echo")
    assert response.data == {"echo": "hi"} and "error" not in response.metadata


async def test_run_builds_a_fresh_request_per_call(engine):
    seen = []

    async def chat(context):
        seen.append(context._request)
        return "ok"

    register(engine, "chat", chat)
    first, second = await engine.run(None), await engine.run({"q": 1})
    assert [r.metadata for r in seen] == [{"capability_hints": {"type": "chat"}}] * 2
    assert first.id == seen[0].id and second.id == seen[1].id and first.id != second.id and len(first.id) == 36
    assert seen[1].data == {"q": 1} and first.data == "ok"


async def test_run_without_a_capability_returns_the_error_response(engine):
    # The request pipeline passes the registry's own error through (it carries a code of its own).
    response = await engine.run("x", "summarize")
    assert response.data is None
    assert response.metadata["error"] == {
        "code": "CAPABILITY_NOT_FOUND", "type": "CapabilityNotFoundError",
        "message": "Capability 'summarize' not found"}


async def test_start_and_stop_write_their_records_and_events_in_order(engine, log_path):
    events = []
    for state in LifecycleState:
        engine.events.on(f"lifecycle.{state.value}", lambda ev: events.append((ev.name, dict(ev.data))))
    await engine.start()
    assert engine.is_running and engine.collector is engine.container.observability_collector()
    await engine.stop()
    assert not engine.is_running and engine.collector is not None
    got = [(r["event"], r.get("old_state"), r.get("new_state")) for r in records(log_path)]
    assert got == [("engine_starting", None, None), ("lifecycle_transition", "created", "initializing"),
                   ("lifecycle_transition", "initializing", "ready"), ("lifecycle_transition", "ready", "running"),
                   ("engine_started", None, None), ("engine_stopping", None, None),
                   ("lifecycle_transition", "running", "shutting_down"),
                   ("lifecycle_transition", "shutting_down", "stopped"), ("engine_stopped", None, None)]
    first = records(log_path)[0]
    assert (first["app_name"], first["environment"]) == ("quarlo", "development")
    assert events == [("lifecycle.initializing", {"old_state": "created", "new_state": "initializing"}),
                      ("lifecycle.ready", {"old_state": "initializing", "new_state": "ready"}),
                      ("lifecycle.running", {"old_state": "ready", "new_state": "running"}),
                      ("lifecycle.shutting_down", {"old_state": "running", "new_state": "shutting_down"}),
                      ("lifecycle.stopped", {"old_state": "shutting_down", "new_state": "stopped"})]


async def test_stop_of_a_never_started_engine(engine):
    events = []
    engine.events.on("lifecycle.shutting_down", lambda ev: events.append(ev.data["old_state"]))
    engine.events.on("lifecycle.stopped", lambda ev: events.append(ev.data["old_state"]))
    await engine.stop()
    assert events == ["created", "shutting_down"] and engine.collector is None


async def test_async_with_starts_and_stops_also_when_the_body_raises(engine):
    with pytest.raises(KeyError):
        async with engine as inside:
            assert inside is engine and engine.is_running
            raise KeyError("body")
    assert engine.lifecycle.state is LifecycleState.STOPPED


class Exporter:
    def __init__(self):
        self.shut = 0

    def export(self, *args):
        pass

    def shutdown(self):
        self.shut += 1


async def test_a_stop_that_ends_early_still_shuts_the_collector(engine):
    await engine.start()
    exporter = Exporter()
    engine.collector.add_trace_exporter(exporter)
    gate = asyncio.Event()

    async def hang(event):
        await gate.wait()

    engine.events.on("lifecycle.shutting_down", hang)
    task = asyncio.ensure_future(engine.stop())
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert exporter.shut == 1 and engine.lifecycle.state is LifecycleState.SHUTTING_DOWN


class Recorder(Plugin):
    def __init__(self, name="recorder"):
        self._name, self.seen, self.gate = name, [], None

    @property
    def name(self):
        return self._name

    @property
    def version(self):
        return "1.0.0"

    async def register(self, registrar):
        if self.gate is not None:
            await self.gate.wait()
        for state in ("initializing", "ready", "running"):
            registrar.event_handler(f"lifecycle.{state}", lambda ev, s=state: self.seen.append(s))


class CountingModule:
    def __init__(self):
        self.calls = 0

    def name(self):
        return "counting"

    def dependencies(self):
        return []

    def register(self, container):
        self.calls += 1


class ServiceModule(CountingModule):
    """A module that registers a service, as modules do: registering it twice would be refused."""

    def name(self):
        return "service"

    def register(self, container):
        super().register(container)
        container.register(Service, Service)


class Service:
    pass


async def test_plugins_see_the_start_that_registers_them_and_later_plugins_wait(engine):
    first, late, module, service = Recorder("first"), Recorder("late"), CountingModule(), ServiceModule()
    engine.register_module(module)
    engine.register_module(service)
    engine.load_plugin(first)
    await engine.start()
    assert first.seen == ["initializing", "ready", "running"] and module.calls == service.calls == 1
    engine.load_plugin(late, {"k": 1})
    assert late.seen == []
    await engine.start()  # applies the late plugin; the modules are already registered
    assert late.seen == ["initializing", "ready", "running"] and module.calls == service.calls == 1
    assert first.seen == ["initializing", "ready", "running"] * 2
    assert isinstance(engine.container.resolve(Service), Service) and engine.is_running
    await engine.stop()
    await engine.start()  # a restart too
    assert engine.is_running and service.calls == 1
    added = CountingModule()
    added.name = lambda: "added"
    engine.register_module(added)
    await engine.start()
    assert added.calls == 1 and module.calls == 1


@pytest.mark.parametrize("failing", ["initializing", "ready", "running"])
async def test_a_lifecycle_handler_failing_in_start_fails_the_start(engine, log_path, failing):
    events = []
    for state in LifecycleState:
        engine.events.on(f"lifecycle.{state.value}", lambda ev: events.append(ev.name))

    def fail(event):
        raise LookupError(f"handler for {event.name}")

    engine.events.on(f"lifecycle.{failing}", fail)
    with pytest.raises(LookupError, match=f"handler for lifecycle.{failing}"):
        await engine.start()
    assert engine.lifecycle.state is LifecycleState.ERROR and not engine.is_running
    order = ["initializing", "ready", "running"]
    reached = order[:order.index(failing) + 1]
    assert events == [f"lifecycle.{s}" for s in reached] + ["lifecycle.error"]
    got = [(r["event"], r.get("new_state")) for r in records(log_path)]
    assert got == [("engine_starting", None)] + [("lifecycle_transition", s) for s in reached + ["error"]]
    # The engine can still be stopped, and started again once the handler is fixed.
    await engine.stop()
    assert engine.lifecycle.state is LifecycleState.STOPPED


@pytest.mark.parametrize("failing", ["shutting_down", "stopped"])
async def test_a_lifecycle_handler_failing_in_stop_still_shuts_the_collector(engine, log_path, failing):
    await engine.start()
    exporter = Exporter()
    engine.collector.add_trace_exporter(exporter)

    events = []
    for state in LifecycleState:
        engine.events.on(f"lifecycle.{state.value}", lambda ev: events.append(ev.name))

    def fail(event):
        raise LookupError("stop handler")

    engine.events.on(f"lifecycle.{failing}", fail)
    with pytest.raises(LookupError, match="stop handler"):
        await engine.stop()
    assert exporter.shut == 1 and engine.lifecycle.state is LifecycleState.ERROR
    reached = ["shutting_down", "stopped"][:1 if failing == "shutting_down" else 2]
    assert events == [f"lifecycle.{s}" for s in reached] + ["lifecycle.error"]
    assert [r["event"] for r in records(log_path)][-1] == "lifecycle_transition"  # no "engine_stopped"


async def test_hooks_failing_outside_the_engines_operations_are_passed_over(engine):
    engine.events.on("lifecycle.ready", lambda ev: 1 / 0)
    await engine.lifecycle.start()  # the lifecycle manager's own rule
    assert engine.is_running
    await engine.stop()
    assert engine.lifecycle.state is LifecycleState.STOPPED


async def test_cancelling_start_during_plugin_registration(engine):
    plugin = Recorder()
    plugin.gate = asyncio.Event()
    engine.load_plugin(plugin)
    task = asyncio.ensure_future(engine.start())
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert engine.lifecycle.state is LifecycleState.CREATED and engine.collector is None


def test_two_engines_are_independent():
    cfg = Config()
    a, b = Engine(cfg), Engine(cfg)
    assert a.config is b.config is cfg
    for name in ("container", "events", "lifecycle", "modules", "plugins", "capabilities"):
        assert getattr(a, name) is not getattr(b, name)


def test_engine_is_the_top_package_class():
    assert quarlo.Engine is Engine
    with pytest.raises(AttributeError):
        Engine().config = None


OTEL = {"type": "otlp", "endpoint": "http://127.0.0.1:9"}


@pytest.mark.parametrize("config, section, unread, read", [
    ({"knowledge": {"options": {"incremental": True, "incremental_sqlite_pth": "records.db"}}}, "knowledge.options",
     ["incremental_sqlite_pth"], "incremental_sqlite_path"),
    ({"memory": {"backend": "sqlite", "options": {"path": "m.db", "pth": "x"}}}, "memory.options", ["pth"], "path"),
    ({"memory": {"backend": "memory", "options": {"max_sesions": 3}}}, "memory.options", ["max_sesions"], "embedder"),
    ({"memory": {"options": {"strategy": "keyword", "max_sesions": 3}}}, "memory.options", ["max_sesions"], "strategy"),
    ({"prediction": {"options": {"store": "sqlite", "store_pth": "ledger.db"}}}, "prediction.options", ["store_pth"],
     "store_path"),
    ({"prediction": {"options": {"databse_path": "ledger.db", "max_rounds": 3}}}, "prediction.options",
     ["databse_path"], "store"),
    ({"swarm": {"max_sesions": 5, "max_sessions": 5}}, "swarm", ["max_sesions"], "max_sessions"),
    ({"swarm": {"\udc80": 5}}, "swarm", ["\udc80"], "max_sessions"),
    ({"observability": {"exporters": {"otel": {**OTEL, "options": {"header": {"a": "b"}}}}}},
     "observability.exporters.otel.options", ["header"], "headers"),
], ids=["knowledge", "memory", "a backend that takes no option", "no backend named", "prediction", "prediction beside a known key", "swarm",
        "a lone surrogate", "otel"])
async def test_an_option_key_nothing_reads_stops_the_start(tmp_path, monkeypatch, config, section, unread, read):
    from quarlo.errors.config import ConfigValidationError

    monkeypatch.chdir(tmp_path)
    engine = Engine(Config(**config))
    with pytest.raises(ConfigValidationError) as info:
        await engine.start()
    error = info.value
    assert error.code == "CONFIG_VALIDATION_ERROR" and error.details["section"] == section
    assert error.message.startswith(f"config.{section} has 1 key(s) nothing reads: {unread!r}. ")
    assert error.details["keys"] == unread and read in error.details["read"]
    assert not engine.is_running and engine.lifecycle.state is LifecycleState.CREATED
    assert list(tmp_path.iterdir()) == []  # nothing was built


async def test_keys_the_runtimes_know_but_do_not_act_on_and_users_own_maps_start(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    engine = Engine(Config(prediction={"options": {"store": "memory", "max_rounds": 3, "list_default_limit": 5}},
                           swarm={"enabled": True, "metadata": {"team": "a"}, "session_timeout": 30},
                           observability={"exporters": {"mine": {"type": "file", "options": {"anything": 1}}}}))
    await engine.start()
    assert engine.is_running
    await engine.stop()


NAN = float("nan")


@pytest.mark.parametrize("config, location, expected, shown", [
    ({"memory": {"options": {"quota_max_records": NAN}}}, "memory.options.quota_max_records",
     "a whole count of records (0 or None for no quota)", "float nan"),
    ({"memory": {"options": {"quota_max_records": float("inf")}}}, "memory.options.quota_max_records",
     "a whole count of records (0 or None for no quota)", "float inf"),
    ({"memory": {"options": {"quota_max_records": -1}}}, "memory.options.quota_max_records",
     "a whole count of records (0 or None for no quota)", "int -1"),
    ({"memory": {"options": {"quota_max_records": "-3"}}}, "memory.options.quota_max_records",
     "a whole count of records (0 or None for no quota)", "str"),
    ({"memory": {"options": {"promote_aging_after_seconds": NAN}}}, "memory.options.promote_aging_after_seconds",
     "a number of seconds that is not NaN, or None", "float nan"),
    ({"memory": {"backend": "sqlite", "options": {"path": "m.db", "promotion_min_confidence": NAN}}},
     "memory.options.promotion_min_confidence", "a number that is not NaN", "float nan"),
    ({"knowledge": {"options": {"cache_ttl": NAN}}}, "knowledge.options.cache_ttl",
     "a number of seconds that is not NaN, or None", "float nan"),
    ({"knowledge": {"options": {"child_chunk_size": NAN}}}, "knowledge.options.child_chunk_size",
     "a positive int, or None", "float nan"),
    ({"knowledge": {"options": {"child_chunk_size": 0}}}, "knowledge.options.child_chunk_size",
     "a positive int, or None", "int 0"),
    ({"observability": {"metrics_interval": 0, "exporters": {"otel": OTEL}}}, "observability.metrics_interval",
     "a positive int of milliseconds (the period of the OTLP metric export)", "int 0"),
    ({"observability": {"metrics_interval": -5, "exporters": {"otel": OTEL}}}, "observability.metrics_interval",
     "a positive int of milliseconds (the period of the OTLP metric export)", "int -5"),
], ids=["quota nan", "quota inf", "quota -1", "quota text -3", "aging nan", "confidence nan", "cache ttl nan", "child chunk nan", "child chunk 0",
        "metrics interval 0", "metrics interval -5"])
async def test_an_option_value_the_runtime_cannot_use_stops_the_start_naming_it(tmp_path, monkeypatch, config, location,
                                                                                 expected, shown):
    from quarlo.errors.config import ConfigValidationError

    monkeypatch.chdir(tmp_path)
    engine = Engine(Config(**config))
    with pytest.raises(ConfigValidationError) as info:
        await engine.start()
    assert info.value.message == f"config {location} must be {expected}; got {shown}"
    assert info.value.code == "CONFIG_VALIDATION_ERROR"
    assert info.value.details["key"] == location.rsplit(".", 1)[1]
    assert not engine.is_running and engine.lifecycle.state is LifecycleState.CREATED
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("config, built, refusal", [
    ({"memory": {"options": {"quota_max_records": NAN}}}, lambda c: c.memory.runtime(),
     "config memory.options.quota_max_records must be a whole count of records (0 or None for no quota); got float nan"),
    ({"memory": {"options": {"quota_max_records": -2.5}}}, lambda c: c.memory.runtime(),
     "config memory.options.quota_max_records must be a whole count of records (0 or None for no quota); got float -2.5"),
    ({"memory": {"options": {"promote_aging_after_seconds": NAN}}}, lambda c: c.memory.runtime(),
     "config memory.options.promote_aging_after_seconds must be a number of seconds that is not NaN, or None; got float nan"),
    ({"knowledge": {"options": {"cache_ttl": NAN}}}, lambda c: c.knowledge_runtime(),
     "config knowledge.options.cache_ttl must be a number of seconds that is not NaN, or None; got float nan"),
], ids=["quota", "quota negative", "aging", "cache ttl"])
def test_a_container_used_without_an_engine_refuses_nan_naming_the_key(config, built, refusal):
    from quarlo.core.container import Container

    container = Container()
    container.config.from_dict(config)
    with pytest.raises(ValueError) as info:
        built(container)
    assert str(info.value) == refusal


@pytest.mark.parametrize("bound", [2**63 - 1, 2**64])
async def test_counts_and_periods_past_64_bits_start_and_work_as_the_largest(tmp_path, monkeypatch, bound):
    from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest

    monkeypatch.chdir(tmp_path)
    document = tmp_path / "a.md"
    document.write_text("# Notes\n\n" + "Plain words about zebras. " * 40)
    engine = Engine(Config(knowledge={"options": {"child_chunk_size": bound, "enable_parent_document": True}},
                           memory={"options": {"quota_max_records": bound}},
                           swarm={"max_sessions": bound},
                           observability={"metrics_interval": bound, "exporters": {"otel": OTEL}}))
    async with engine:
        assert engine.is_running
        knowledge = engine.container.knowledge_runtime()
        result = await knowledge.ingest(KnowledgeIngestRequest(documents=[{"path": str(document), "id": "a"}],
                                                               source_id="notes"))
        assert result.chunks_created >= 1
        assert await knowledge.search("zebras", strategy="keyword")


async def test_options_of_a_backend_handed_in_are_not_the_configurations_to_refuse(tmp_path):
    engine = Engine(Config(memory={"backend": "sqlite", "options": {"pth": "x"}}), memory=InMemoryBackend())
    await engine.start()
    assert engine.is_running
    await engine.stop()
    started = Engine(Config(knowledge={"options": {"incremental": True}}, memory={"backend": "sqlite",
                                                                               "options": {"path": str(tmp_path / "m.db")}}))
    await started.start()
    assert started.is_running
    await started.stop()


@pytest.fixture
def my_stores(monkeypatch):
    """A module of the application's own memory stores, loaded as the application would load it."""
    import sys
    import types

    from quarlo.memory.backend.sqlite import SQLiteBackend

    module = types.ModuleType("my_stores")

    class Notes(SQLiteBackend):
        pass

    class Forwards(SQLiteBackend):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)

    class OwnDatabase(SQLiteBackend):
        def __init__(self, database):
            super().__init__(path=database)

    module.Notes, module.Forwards, module.OwnDatabase = Notes, Forwards, OwnDatabase
    monkeypatch.setitem(sys.modules, "my_stores", module)
    return module


@pytest.mark.parametrize("spec", ["my_stores.Notes", "my_stores:Forwards"])
async def test_a_subclass_of_a_builtin_store_takes_the_memory_url_its_parent_takes(tmp_path, monkeypatch, my_stores,
                                                                                   spec):
    monkeypatch.chdir(tmp_path)
    engine = Engine(Config(memory={"backend": spec, "url": str(tmp_path / "notes.db")}))
    async with engine:
        backend = engine.container.memory.backend()
        assert type(backend).__name__ == spec.replace(":", ".").split(".")[1]
        assert backend._path == str(tmp_path / "notes.db")


async def test_a_memory_url_the_named_store_cannot_take_stops_the_start(tmp_path, monkeypatch, my_stores):
    from quarlo.errors.config import ConfigValidationError

    monkeypatch.chdir(tmp_path)
    engine = Engine(Config(memory={"backend": "my_stores.OwnDatabase", "url": str(tmp_path / "notes.db")}))
    with pytest.raises(ConfigValidationError) as info:
        await engine.start()
    assert info.value.code == "CONFIG_VALIDATION_ERROR" and info.value.details["keys"] == ["url"]
    assert info.value.message.startswith("config.memory.url is set, but the memory backend 'my_stores.OwnDatabase' "
                                         "takes no URL")
    assert info.value.details["read"] == ["database"]
    assert not engine.is_running and list(tmp_path.iterdir()) == []
