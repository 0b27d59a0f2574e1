"""The container's memory wiring as functions: the backend option split, component selection, the
pipeline factories, the graph and feedback adapters, the runtime assembly with the selection gate,
the unread-option report and the container's two builders."""
import datetime as dt
import importlib
import json
import logging
import sys
import types

import pytest
from package_copy import run_child

import quarlo.core.container as cm
from quarlo.embedding.openai import OpenAIEmbedding
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding
from quarlo.embedding.tfidf import TFIDFEmbedding
from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend import InMemoryBackend, MemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.pii import PIIDetector
from quarlo.memory.pipeline import MemoryOperation
from quarlo.memory.pipeline.consolidate import ConsolidationConfig
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.planner import LLMPlanner, MemoryRulePlanner
from quarlo.memory.registry import MemoryRegistry
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.reranker.keyword import KeywordReranker
from quarlo.memory.reranker.llm import LLMReranker
from quarlo.memory.record import MemoryRecord
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.tenant import TenantContext
from quarlo.memory.selection import FEATURE_NAMES, SelectionGate
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.strategy.rrf import RRFStrategy
from quarlo.memory.strategy.semantic import SemanticStrategy
from quarlo.memory.types import MemoryType
from quarlo.runtime.knowledge.community.store import InMemoryCommunityStore
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore

PIPELINE_KEYS = sorted(cm.MEMORY_PIPELINE_OPTIONS)
DASH = " \u2014 "


@pytest.fixture(autouse=True)
def fresh_report_memory():
    cm._WARNED_UNREAD_OPTIONS.clear()
    yield
    cm._WARNED_UNREAD_OPTIONS.clear()


class PathTimeoutBackend(InMemoryBackend):
    def __init__(self, path=None, timeout=None):
        super().__init__()
        self._path = path


class CatchAllBackend(InMemoryBackend):
    def __init__(self, path=None, **extra):
        super().__init__()
        self.extra = extra


# ---------------------------------------------------------------------------------------------
# Backend options.


def test_the_tables():
    assert len(cm.MEMORY_PIPELINE_OPTIONS) == 20 and isinstance(cm.MEMORY_PIPELINE_OPTIONS, frozenset)
    assert cm._CONSOLIDATION_OPTION_KEYS == ("promotion_min_confidence", "promotion_scope", "promote_sessionless",
                                            "promote_aging_after_seconds", "extra_promotable_types")
    assert set(cm._CONSOLIDATION_OPTION_KEYS) <= cm.MEMORY_PIPELINE_OPTIONS
    assert cm._DEFAULT_CROSS_ENCODER_MODEL == "cross-encoder/ms-marco-MiniLM-L-6-v2"


@pytest.mark.parametrize(
    ("cls", "expected"),
    [
        (None, (frozenset(), False)),
        (InMemoryBackend, (frozenset(), False)),
        (SQLiteBackend, (frozenset({"path", "max_cached_vectors"}), False)),
        (PathTimeoutBackend, (frozenset({"path", "timeout"}), False)),
        (CatchAllBackend, (frozenset({"path"}), True)),
        (type("Star", (), {"__init__": lambda self, *a, k=1: None}), (frozenset({"k"}), False)),
    ],
)
def test_constructor_kwargs(cls, expected):
    assert cm._constructor_kwargs(cls) == expected


@pytest.mark.parametrize(
    ("options", "cls", "expected"),
    [
        (None, PathTimeoutBackend, None),
        ({}, PathTimeoutBackend, None),
        ({"strategy": "keyword", "promotion_scope": "x"}, PathTimeoutBackend, None),
        ({"path": "a.db", "strategy": "keyword"}, PathTimeoutBackend, {"path": "a.db"}),
        ({"path": "a.db", "color": 1, "embedder": "tfidf"}, CatchAllBackend, {"path": "a.db", "color": 1}),
        ({"color": 1, "embedder": "tfidf"}, None, {"color": 1}),
        ({"color": 1}, InMemoryBackend, {"color": 1}),  # declares nothing: handed on, the factory refuses
        ({"embedder": "x"}, type("E", (InMemoryBackend,), {"__init__": lambda self, embedder=None: None}),
         {"embedder": "x"}),
    ],
)
def test_backend_options_split(options, cls, expected):
    before = dict(options) if options else options
    assert cm._backend_options(options, cls) == expected
    assert options == before


def test_backend_options_refuse_unclaimed_keys_before_anything_is_built():
    with pytest.raises(MemoryOperationError) as info:
        cm._backend_options({"zeta": 1, "path": "p", "strategy": "keyword", "alpha": 2}, PathTimeoutBackend)
    err = info.value
    assert err.code == "MEMORY_BACKEND_INVALID_OPTIONS"
    assert err.message == (
        "config.memory.options has 2 key(s) nothing reads: ['alpha', 'zeta']. The memory pipeline owns "
        + repr(PIPELINE_KEYS) + "; this backend's constructor takes ['path', 'timeout']. Check for a typo"
        + DASH + "an unread option would otherwise look like it took effect.")


def test_unclaimed_keys_of_mixed_types_are_still_listed():
    with pytest.raises(MemoryOperationError) as info:
        cm._backend_options({1: "x", "zeta": 2}, PathTimeoutBackend)
    assert "2 key(s) nothing reads: ['zeta', 1]" in info.value.message  # by printed form


def test_backend_resolution_and_default_backend():
    registry = MemoryRegistry()
    assert cm._try_resolve_backend_class("sqlite") is SQLiteBackend
    assert cm._try_resolve_backend_class("nope", registry) is None
    assert cm._try_resolve_backend_class("json.JSONDecoder") is None  # not a MemoryBackend
    a, b = cm._create_memory_backend(), cm._create_memory_backend()
    assert type(a) is InMemoryBackend and a is not b


# ---------------------------------------------------------------------------------------------
# Component selection.


def test_no_options_select_the_defaults():
    assert cm._resolve_memory_embedder(None) is None
    assert type(cm._resolve_memory_strategy({}, None)) is KeywordStrategy
    assert cm._resolve_memory_reranker({}, None) is None
    assert type(cm._resolve_memory_planner({})) is MemoryRulePlanner
    assert cm._resolve_memory_summarizer({}) is None
    assert cm._resolve_pii_detector({}) is None
    assert cm._resolve_memory_selector(None) is None


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: cm._resolve_memory_embedder({"embedder": "TFIDF"}),
         "Unknown memory embedder 'TFIDF'" + DASH + "valid options: 'tfidf', 'sentence_transformer', 'openai', 'gemini'."),
        (lambda: cm._resolve_memory_embedder({"embedder": ""}),
         "Unknown memory embedder ''" + DASH + "valid options: 'tfidf', 'sentence_transformer', 'openai', 'gemini'."),
        (lambda: cm._resolve_memory_strategy({"strategy": "hybrid"}, None),
         "memory strategy 'hybrid' needs an embedder" + DASH
         + "set config.memory.options['embedder'] to 'tfidf' or 'sentence_transformer'."),
        (lambda: cm._resolve_memory_strategy({"strategy": "bm25"}, None),
         "Unknown memory strategy 'bm25'" + DASH + "valid options: 'keyword', 'semantic', 'hybrid', 'rrf'."),
        (lambda: cm._resolve_memory_strategy({"strategy": None}, None),
         "Unknown memory strategy None" + DASH + "valid options: 'keyword', 'semantic', 'hybrid', 'rrf'."),
        (lambda: cm._resolve_memory_reranker({"reranker": "embedding"}, None),
         "memory reranker 'embedding' needs an embedder" + DASH + "set config.memory.options['embedder']."),
        (lambda: cm._resolve_memory_reranker({"reranker": "llm", "reranker_provider": None}, None),
         "memory reranker 'llm' needs a provider" + DASH
         + "set config.memory.options['reranker_provider'] to an LLMProvider instance."),
        (lambda: cm._resolve_memory_reranker({"reranker": 3}, None),
         "Unknown memory reranker 3" + DASH + "valid options: 'keyword', 'cross_encoder', 'embedding', 'llm'."),
        (lambda: cm._resolve_memory_planner({"planner": "llm"}),
         "memory planner 'llm' needs a provider" + DASH
         + "set config.memory.options['planner_provider'] to an LLMProvider instance."),
        (lambda: cm._resolve_memory_planner({"planner": None}),
         "Unknown memory planner None" + DASH + "valid options: 'rule', 'llm'."),
    ],
)
def test_refusals_name_the_choice_and_the_accepted_ones(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message and type(info.value) is ValueError


def test_embedders_take_their_model_and_key():
    assert type(cm._resolve_memory_embedder({"embedder": "tfidf", "embedding_model": "ignored"})) is TFIDFEmbedding
    openai = cm._resolve_memory_embedder({"embedder": "openai"})
    assert type(openai) is OpenAIEmbedding
    named = cm._resolve_memory_embedder({"embedder": "openai", "embedding_model": "m-1", "embedding_api_key": "k"})
    assert type(named) is OpenAIEmbedding


def test_local_models_warn_and_fall_back(caplog):
    """No local model can be loaded here: the embedder and the cross-encoder warn and fall back."""
    embedder = cm._resolve_memory_embedder({"embedder": "sentence_transformer"})
    assert type(embedder) is SentenceTransformerEmbedding and embedder._model_name == "all-MiniLM-L6-v2"
    assert embedder._model is None  # built without a model; using it raises its own clear error
    assert cm._resolve_memory_embedder({"embedder": "sentence_transformer", "embedding_model": "m"})._model_name == "m"
    with caplog.at_level(logging.WARNING):
        reranker = cm._resolve_memory_reranker({"reranker": "cross_encoder"}, None)
    assert type(reranker) is CrossEncoderReranker and reranker._model_name == cm._DEFAULT_CROSS_ENCODER_MODEL
    assert reranker._model is None and isinstance(reranker._fallback, KeywordReranker)
    ours = [r for r in caplog.records if r.name == "quarlo.core.container"]
    assert len(ours) == 1 and "'cross-encoder/ms-marco-MiniLM-L-6-v2'" in ours[0].getMessage()
    assert ours[0].getMessage().startswith("config.memory.options['reranker'] = 'cross_encoder' was set without")
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        named = cm._resolve_memory_reranker({"reranker": "cross_encoder", "cross_encoder_model": ""}, None)
    assert named._model_name == "" and not [r for r in caplog.records if r.name == "quarlo.core.container"]


def test_strategies_rerankers_and_planners_over_the_embedder():
    embedder = TFIDFEmbedding()
    for name, cls in [("semantic", SemanticStrategy), ("hybrid", HybridStrategy), ("rrf", RRFStrategy)]:
        assert type(cm._resolve_memory_strategy({"strategy": name}, embedder)) is cls
    assert type(cm._resolve_memory_reranker({"reranker": "keyword"}, None)) is KeywordReranker
    assert type(cm._resolve_memory_reranker({"reranker": "embedding"}, embedder)) is EmbeddingReranker
    assert type(cm._resolve_memory_reranker({"reranker": "llm", "reranker_provider": "a-name"}, None)) is LLMReranker
    assert type(cm._resolve_memory_planner({"planner": "llm", "planner_provider": object()})) is LLMPlanner
    first, second = cm._resolve_memory_strategy({}, None), cm._resolve_memory_strategy({}, None)
    assert first is not second


@pytest.mark.parametrize(("value", "built"), [("false", True), (1, True), (False, False), (0, False), ("", False),
                                              (None, False)])
def test_pii_switch_reads_truthiness(value, built):
    assert isinstance(cm._resolve_pii_detector({"pii": value}), PIIDetector) is built


def test_summarizer_passes_through_and_instrument_wraps():
    marker = object()
    assert cm._resolve_memory_summarizer({"summarizer": marker}) is marker
    metrics = cm._create_memory_metrics()
    assert type(metrics) is MemoryMetrics and metrics is not cm._create_memory_metrics()
    inner = cm._create_memory_navigate_pipeline(InMemoryBackend())
    assert type(cm._instrument(inner)) is InstrumentedPipeline


# ---------------------------------------------------------------------------------------------
# Selection model file.


def _model_file(tmp_path, payload, name="model.json"):
    path = tmp_path / name
    path.write_text(payload if isinstance(payload, str) else json.dumps(payload))
    return str(path)


GOOD = {"feature_names": list(FEATURE_NAMES), "weights": {n: 0.0 for n in FEATURE_NAMES}, "bias": "0.25"}


def test_selector_builds_a_gate_from_a_good_file(tmp_path):
    gate = cm._resolve_memory_selector({"selection_model": _model_file(tmp_path, GOOD)})
    assert type(gate) is SelectionGate and gate._model._bias == 0.25 and gate._threshold == 0.0


@pytest.mark.parametrize("value", ["", None, 0])
def test_selector_unset_touches_no_file(value):
    assert cm._resolve_memory_selector({"selection_model": value}) is None


def test_selector_refusals_name_the_file(tmp_path):
    missing = str(tmp_path / "absent.json")
    with pytest.raises(FileNotFoundError) as info:
        cm._resolve_memory_selector({"selection_model": missing})
    assert str(info.value) == ("config.memory.options['selection_model'] names " + missing
                               + ", which is not a readable file" + DASH + "train the model or drop the option.")
    with pytest.raises(FileNotFoundError):
        cm._resolve_memory_selector({"selection_model": str(tmp_path)})
    reordered = dict(GOOD, feature_names=list(reversed(FEATURE_NAMES)))
    path = _model_file(tmp_path, reordered)
    with pytest.raises(ValueError) as info:
        cm._resolve_memory_selector({"selection_model": path})
    assert str(info.value).startswith("the selection model at " + path + " is unusable: the selection model was "
                                      "trained on 15 feature(s) that do not match the 15")
    assert "the same names in a different ORDER; " in str(info.value)
    assert isinstance(info.value.__cause__, ValueError)


@pytest.mark.parametrize(("payload", "reason", "cause"), [
    (b"{not json", "it is not JSON text (Expecting property name", json.JSONDecodeError),
    (b"\xff\xfe\x00", "it is not JSON text (", UnicodeDecodeError),
    (b"[1, 2]", "its top level is of type list, not a JSON object", type(None)),
    (json.dumps(dict(GOOD, feature_names=3)).encode(), "'int' object is not iterable", TypeError),
])
def test_selector_files_that_hold_no_model_are_refused_naming_the_file(tmp_path, payload, reason, cause):
    path = tmp_path / "model.json"
    path.write_bytes(payload)
    with pytest.raises(ValueError) as info:
        cm._resolve_memory_selector({"selection_model": str(path)})
    assert str(info.value).startswith(f"the selection model at {path} is unusable: {reason}")
    assert type(info.value) is ValueError and type(info.value.__cause__) is cause


def test_selector_reads_json_in_any_encoding_json_allows(tmp_path):
    path = tmp_path / "model.json"
    path.write_bytes(json.dumps(GOOD).encode("utf-16"))
    assert type(cm._resolve_memory_selector({"selection_model": str(path)})) is SelectionGate


# ---------------------------------------------------------------------------------------------
# Pipeline factories.


class FeedbackBackend(InMemoryBackend):
    """An in-memory store that records the feedback calls it forwards."""

    def __init__(self):
        super().__init__()
        self.calls = []

    async def put_feedback(self, feedback, tenant=None):
        self.calls.append(("put", feedback, tenant))
        return "ignored"

    async def list_feedback(self, tenant=None, result_id=None, limit=100, user=None):
        self.calls.append(("list", tenant, result_id, limit, user))
        return ["f1"]


FACTORIES = {
    "store": lambda b, **kw: cm._create_memory_store_pipeline(b, None, **kw),
    "search": lambda b, **kw: cm._create_memory_search_pipeline(b, None, **kw),
    "update": cm._create_memory_update_pipeline,
    "delete": lambda b, **kw: cm._create_memory_delete_pipeline(b, **{k: v for k, v in kw.items() if k != "options"}),
    "archive": lambda b, **kw: cm._create_memory_archive_pipeline(b, **{k: v for k, v in kw.items() if k != "options"}),
    "restore": cm._create_memory_restore_pipeline,
    "feedback": lambda b, **kw: cm._create_memory_feedback_pipeline(b, **{k: v for k, v in kw.items() if k != "options"}),
    "consolidate": lambda b, **kw: cm._create_memory_consolidate_pipeline(b, None, **kw),
    "navigate": lambda b, **kw: cm._create_memory_navigate_pipeline(b, **{k: v for k, v in kw.items() if k != "options"}),
}


@pytest.mark.parametrize("operation", sorted(FACTORIES))
@pytest.mark.parametrize("options", [None, {}])
def test_every_factory_builds_an_instrumented_pipeline(operation, options):
    pipeline = FACTORIES[operation](InMemoryBackend(), options=options)
    assert type(pipeline) is InstrumentedPipeline and pipeline.name == MemoryOperation(operation)


@pytest.mark.parametrize(("quota", "armed"), [(25, True), ("25", True), (" 25 ", True), (12.7, True), (0, False),
                                              (False, False), (None, False)])
def test_store_quota_switch(quota, armed):
    pipeline = cm._create_memory_store_pipeline(InMemoryBackend(), None, options={"quota_max_records": quota})
    assert (pipeline._inner._quota_enforcer is not None) is armed


def factory_runtime(backend, options=None):
    pipelines = {op: FACTORIES[op](backend, options=options) for op in FACTORIES}
    return cm._create_memory_runtime(backend, **pipelines)


def record(id, tenant="t1", user="u1", content=None):
    now = dt.datetime.now().replace(microsecond=0)
    return MemoryRecord(id=id, content=content or f"memory {id} of {tenant}", memory_type=MemoryType.FACT,
                        tenant=tenant, version=1, metadata={}, created_at=now, updated_at=now, user_id=user)


async def test_store_quota_limit_is_the_truncated_integer():
    runtime = factory_runtime(InMemoryBackend(), {"quota_max_records": 1.9})
    assert (await runtime.store(record("m1"), TenantContext("t1", user_id="u1"))).success
    refused = await runtime.store(record("m2"), TenantContext("t1", user_id="u1"))
    assert not refused.success and "quota" in (refused.error or "").lower()
    assert (await runtime.store(record("m3", tenant="t2"), TenantContext("t2", user_id="u1"))).success


def test_store_quota_that_is_no_integer_fails():
    with pytest.raises(ValueError):
        cm._create_memory_store_pipeline(InMemoryBackend(), None, options={"quota_max_records": "12.7"})


def test_store_switches_and_given_embedder():
    options = {"contradiction_detection": "false", "embedder": "no-such", "trust_thresholds": {"flag": 0.5}}
    before = dict(options)
    embedder = TFIDFEmbedding()
    inner = cm._create_memory_store_pipeline(InMemoryBackend(), None, options=options, embedder=embedder)._inner
    assert inner._contradiction_detection is True
    assert inner._trust_thresholds == {"flag": 0.5}
    assert options == before
    with pytest.raises(ValueError, match="Unknown memory embedder 'no-such'"):
        cm._create_memory_store_pipeline(InMemoryBackend(), None, options=options)


@pytest.mark.parametrize(
    ("options", "fields"),
    [
        ({}, None),
        ({"summarizer": object()}, None),
        ({"promotion_scope": 7}, {"promotion_scope": "7"}),
        ({"promote_aging_after_seconds": None}, {"promote_aging_after_seconds": None}),
        ({"promotion_min_confidence": "0.8", "promote_sessionless": "false"},
         {"promotion_min_confidence": 0.8, "promote_sessionless": True}),
        ({"extra_promotable_types": ["fact", "working", "fact"]},
         {"extra_promotable_types": frozenset({MemoryType.FACT, MemoryType.WORKING})}),
        ({"extra_promotable_types": []}, {"extra_promotable_types": frozenset()}),
    ],
)
def test_consolidation_settings(options, fields):
    inner = cm._create_memory_consolidate_pipeline(InMemoryBackend(), None, options=options)._inner
    config = inner._config
    if "summarizer" in options:
        assert inner._summarizer is options["summarizer"]
    if fields is None:
        assert config == ConsolidationConfig()  # none passed: the pipeline's defaults
        return
    expected = ConsolidationConfig(**fields)
    for name in ("promotion_min_confidence", "promotion_scope", "promote_sessionless",
                 "promote_aging_after_seconds", "extra_promotable_types", "dedup_threshold"):
        assert getattr(config, name) == getattr(expected, name)


VALID_TYPES = "context, episode, event, fact, interaction, preference, procedure, reflection, relationship, summary, " \
              "system, working"


@pytest.mark.parametrize(
    ("raw", "error", "text"),
    [
        (["fact", "Fact"], ValueError,
         "Unknown memory type 'Fact' in config.memory.options['extra_promotable_types']" + DASH + "valid options: "
         + VALID_TYPES + "."),
        ("fact", ValueError, "Unknown memory type 'f' in"),
        (5, TypeError, None),
    ],
)
def test_promotable_type_refusals(raw, error, text):
    with pytest.raises(error) as info:
        cm._parse_promotable_types(raw)
    if text:
        assert str(info.value).startswith(text) and info.value.__cause__ is None
    with pytest.raises(error):
        cm._create_memory_consolidate_pipeline(InMemoryBackend(), None, options={"extra_promotable_types": raw})


def test_consolidation_none_confidence_is_refused_with_the_hosts_error():
    with pytest.raises(TypeError):
        cm._create_memory_consolidate_pipeline(InMemoryBackend(), None, options={"promotion_min_confidence": None})
    assert cm._parse_promotable_types((MemoryType.FACT, "episode")) == frozenset({MemoryType.FACT,
                                                                                   MemoryType.EPISODE})


@pytest.mark.parametrize("key", ["promotion_min_confidence", "promote_aging_after_seconds"])
@pytest.mark.parametrize("text", ["nan", " NaN "])
def test_consolidation_text_holding_nan_is_refused_by_key(key, text):
    with pytest.raises(ValueError, match=key):
        cm._create_memory_consolidate_pipeline(InMemoryBackend(), None, options={key: text})


def test_search_pipeline_composition(tmp_path):
    backend = InMemoryBackend()
    plain = cm._create_memory_search_pipeline(backend, None)._inner
    assert type(plain._strategy) is KeywordStrategy and plain._reranker is None and plain._selector is None
    assert type(plain._planner) is MemoryRulePlanner and plain._policy_store is backend
    given = TFIDFEmbedding()
    semantic = cm._create_memory_search_pipeline(backend, None, options={"strategy": "semantic"}, embedder=given)
    assert type(semantic._inner._strategy) is SemanticStrategy
    with pytest.raises(ValueError, match="Unknown memory strategy 'bm25'"):
        cm._create_memory_search_pipeline(backend, None, options={"strategy": "bm25", "planner": "nope"})
    gated = cm._create_memory_search_pipeline(backend, None,
                                              options={"selection_model": _model_file(tmp_path, GOOD)})
    assert type(gated._inner._selector) is SelectionGate


# ---------------------------------------------------------------------------------------------
# Graph and feedback adapters.


async def test_feedback_store_forwards_to_the_backend():
    backend = FeedbackBackend()
    pipeline = cm._create_memory_feedback_pipeline(backend)
    store = pipeline._inner._store
    assert type(store) is cm._BackendFeedbackStore and store._backend is backend
    assert await store.put("fb", "t1") is None
    assert await store.list("t1") == ["f1"]
    assert backend.calls == [("put", "fb", "t1"), ("list", "t1", None, 100, None)]
    plain = types.SimpleNamespace()
    assert cm._create_memory_feedback_pipeline(plain)._inner._store == {}  # kept in the process


async def test_record_source_takes_the_fast_path_when_there_is_one(tmp_path):
    calls = []

    class Probe:
        relationship_entries = None

        async def entries(self, tenant=None):
            calls.append(("entries", tenant))
            return ["r"]

    assert cm._create_memory_graph()._record_source is None
    source = cm._create_memory_graph(Probe())._record_source
    assert await source("t1") == ["r"] and calls == [("entries", "t1")]

    sqlite = SQLiteBackend(str(tmp_path / "m.db"))
    calls.clear()
    original = sqlite.relationship_entries

    class Fast(SQLiteBackend):
        async def relationship_entries(self, *, tenant=None):
            calls.append(("fast", tenant))
            return await original(tenant=tenant)

    fast = Fast(str(tmp_path / "f.db"))
    assert await cm._create_memory_graph(fast)._record_source("t2") == [] and calls == [("fast", "t2")]
    assert type(cm._create_memory_graph(fast)) is MemoryGraph


def test_a_record_source_made_without_a_backend_refuses_to_load():
    out = run_child("""
import asyncio
from quarlo.core.container import _RecordSource
source = _RecordSource()
print(source._backend)
for tenant in ("A", None):
    try:
        asyncio.run(source(tenant))
    except RuntimeError as e:
        print(e)
""")
    assert out.splitlines() == ["None"] + ["this record source has no backend"] * 2


# ---------------------------------------------------------------------------------------------
# Runtime assembly.


def test_memory_runtime_registers_each_pipeline_under_its_operation():
    backend = InMemoryBackend()
    pipelines = {op: FACTORIES[op](backend) for op in FACTORIES}
    metrics = MemoryMetrics()
    runtime = cm._create_memory_runtime(backend, **pipelines, metrics=metrics)
    assert type(runtime) is MemoryRuntime
    for op, pipeline in pipelines.items():
        assert runtime._registry.get(MemoryOperation(op)) is pipeline


# ---------------------------------------------------------------------------------------------
# Unread-option report.


def _container_records(caplog):
    return [r for r in caplog.records if r.name == "quarlo.core.container"]


def test_unread_keys_are_reported_once_per_process(caplog):
    options = {"strategy": "keyword", "promotion_scope": "s", "colour": "blue", "embedding_api_key": "sk-secret"}
    with caplog.at_level(logging.WARNING):
        cm._report_unread_options(options, InMemoryBackend())
        cm._report_unread_options(options, InMemoryBackend())
    records = _container_records(caplog)
    assert len(records) == 1
    assert records[0].getMessage() == (
        "config.memory.options['colour'] is read by NOTHING" + DASH + "the memory pipeline knows "
        + repr(PIPELINE_KEYS) + " and this backend's constructor takes []. Check for a typo; the key was ignored, "
        "not honoured. Reported once per process.")
    assert cm._WARNED_UNREAD_OPTIONS == {"colour"}


def test_nothing_is_reported_for_empty_options(caplog):
    class Exploding:
        def __getattr__(self, name):
            raise AssertionError("the backend was inspected")

    with caplog.at_level(logging.WARNING):
        cm._report_unread_options(None, Exploding())
        cm._report_unread_options({}, Exploding())
    assert not _container_records(caplog)


def test_ready_made_backend_keys_never_show_a_value(caplog):
    backend = PathTimeoutBackend(path="postgres://user:hunter2@db/live")
    with caplog.at_level(logging.WARNING):
        cm._report_unread_options({"path": "postgres://user:hunter2@db/live"}, backend)  # same value: silent
        assert not _container_records(caplog)
        cm._report_unread_options({"path": "postgres://user:s3cret@db/other", "timeout": 5}, backend)
    records = _container_records(caplog)
    assert len(records) == 1  # timeout has no live attribute: nothing to compare
    text = records[0].getMessage()
    assert text.startswith("config.memory.options['path'] cannot apply: the memory backend was passed in as an "
                           "ALREADY-CONSTRUCTED instance")
    assert "PathTimeoutBackend(path=...)" in text and text.endswith("Reported once per process.")
    assert "hunter2" not in text and "s3cret" not in text and "postgres://" not in text
    # Reported by warning 1, never again by warning 2 in a later container.
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        cm._report_unread_options({"path": "x"}, InMemoryBackend())
    assert not _container_records(caplog)


# ---------------------------------------------------------------------------------------------
# The builders, over a container-shaped stand-in.


class Provider:
    def __init__(self, value):
        self.value = value
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self.value


class Shell:
    """What the builders read of a container: the configuration paths, the backend registry, the
    logger and the service registry."""

    def __init__(self, memory=None, knowledge=None, service=None):
        self.config = types.SimpleNamespace(memory=Provider(memory), knowledge=Provider(knowledge))
        self.memory = types.SimpleNamespace(registry=Provider(MemoryRegistry()))
        self.warnings = []
        self.logger = Provider(types.SimpleNamespace(warning=lambda event, **kw: self.warnings.append((event, kw))))
        self.service = service
        self.resolved = 0
        self._memory_backend_resolved = False

    def _has_registered_service(self, name):
        return name == "MemoryBackend" and self.service is not None

    def _optional_service(self, name):
        self.resolved += 1
        return self.service


def build(shell):
    return cm.Container._build_memory_backend(shell)


@pytest.mark.parametrize(
    ("memory", "check"),
    [
        (None, lambda b: type(b) is InMemoryBackend),
        ({"backend": "memory", "url": "ignored"}, lambda b: type(b) is InMemoryBackend),
        ({"backend": "sqlite", "url": "URL", "options": {"strategy": "keyword"}},
         lambda b: type(b) is SQLiteBackend and b._path == "URL"),
        ({"url": "x.db"}, lambda b: type(b) is InMemoryBackend),
    ],
)
def test_backend_builder_routes(tmp_path, monkeypatch, memory, check):
    monkeypatch.chdir(tmp_path)
    shell = Shell(memory)
    assert check(build(shell)) and shell._memory_backend_resolved is True and not shell.warnings


def test_configured_backend_wins_over_a_plugin_service_with_a_warning(tmp_path):
    plugin = InMemoryBackend()
    shell = Shell({"backend": "sqlite", "url": str(tmp_path / "m.db")}, service=plugin)
    backend = build(shell)
    assert type(backend) is SQLiteBackend and shell.resolved == 0
    assert shell.warnings == [("memory_backend_config_overrides_plugin", {
        "winner": "sqlite", "loser": "MemoryBackend",
        "detail": "config.memory.backend takes precedence over the plugin-registered MemoryBackend service"})]
    named = Shell({"backend": "MemoryBackend"}, service=plugin)
    assert build(named) is plugin and named.warnings == []


def test_a_registered_backend_is_used_only_when_the_configuration_names_it():
    shell = Shell(service=InMemoryBackend())
    with pytest.raises(MemoryOperationError) as info:
        build(shell)
    assert info.value.code == "MEMORY_BACKEND_NOT_SELECTED" and info.value.details == {"service": "MemoryBackend"}
    assert "set memory.backend to 'MemoryBackend'" in info.value.message and shell._memory_backend_resolved is True
    with pytest.raises(MemoryOperationError) as info:
        build(Shell({"backend": "MemoryBackend"}))
    assert info.value.code == "MEMORY_BACKEND_UNKNOWN" and info.value.details == {"backend": "MemoryBackend"}
    assert type(build(Shell({}))) is InMemoryBackend  # nothing registered, nothing named


def test_backend_builder_refusals():
    shell = Shell({"backend": "MemoryBackend"}, service="not a backend")
    with pytest.raises(MemoryOperationError) as info:
        build(shell)
    assert info.value.code == "MEMORY_BACKEND_INVALID" and info.value.details == {"resolved": "'not a backend'"}
    assert info.value.message.startswith("Plugin-registered 'MemoryBackend' service ('not a backend') is not an "
                                         "instance of quarlo.memory.backend.MemoryBackend. Note: ")
    assert shell._memory_backend_resolved is True
    with pytest.raises(MemoryOperationError) as info:
        build(Shell({"backend": "sqlite", "options": {"pth": "x"}}))
    assert info.value.code == "MEMORY_BACKEND_INVALID_OPTIONS" and "['pth']" in info.value.message
    with pytest.raises(MemoryOperationError) as info:
        build(Shell({"backend": "nope", "options": {"pth": "x"}}))
    assert info.value.code == "MEMORY_BACKEND_UNKNOWN"


PROBE = """
import pathlib
from quarlo.memory.backend import InMemoryBackend
pathlib.Path(__file__).with_suffix(".imported").write_text("top-level code ran")
class ProbeBackend(InMemoryBackend):
    def __init__(self, url=None):
        super().__init__()
        self.url = url
"""


@pytest.fixture
def probe_module(tmp_path, monkeypatch):
    """A module on the path that is not loaded yet, and a file its top-level code writes when it loads."""
    name = f"memory_probe_{tmp_path.name.replace('-', '_')}"
    (tmp_path / f"{name}.py").write_text(PROBE)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield name, tmp_path / f"{name}.imported"
    sys.modules.pop(name, None)


@pytest.mark.parametrize("form", ["{}:ProbeBackend", "{}.ProbeBackend"])
def test_a_class_path_from_configuration_never_loads_a_module(probe_module, form):
    name, marker = probe_module
    spec = form.format(name)
    shell = Shell({"backend": spec, "url": "u", "options": {"pth": 1}})
    with pytest.raises(MemoryOperationError) as info:
        build(shell)
    assert info.value.code == "MEMORY_BACKEND_UNKNOWN" and info.value.details == {"spec": spec, "module": name}
    assert info.value.message.startswith(f"Memory backend {spec!r} names a class in the module {name!r}, which is "
                                         f"not loaded. ")
    assert cm._try_resolve_backend_class(spec, MemoryRegistry()) is None
    assert not marker.exists() and name not in sys.modules and shell._memory_backend_resolved is True
    # Once the application has imported the module, the same configuration builds its class.
    probe = importlib.import_module(name)
    backend = build(Shell({"backend": spec, "url": "u"}))
    assert type(backend) is probe.ProbeBackend and backend.url == "u"
    assert cm._try_resolve_backend_class(spec, MemoryRegistry()) is probe.ProbeBackend


def test_names_that_are_no_foreign_class_path_resolve_as_before(probe_module, tmp_path):
    name, marker = probe_module
    shell = Shell({"backend": f"{name}.ProbeBackend"})
    shell.memory.registry().register(f"{name}.ProbeBackend", PathTimeoutBackend)  # a registered name wins
    assert type(build(shell)) is PathTimeoutBackend and not marker.exists()
    own = Shell({"backend": "quarlo.memory.backend.sqlite:SQLiteBackend", "options": {"path": str(tmp_path / "m.db")}})
    assert type(build(own)) is SQLiteBackend
    for spec in ("nope", "no_such_module_anywhere:Thing", ":Thing", "pkg."):
        with pytest.raises(MemoryOperationError) as info:
            build(Shell({"backend": spec}))
        assert info.value.code == "MEMORY_BACKEND_UNKNOWN"


@pytest.mark.parametrize(
    ("path", "expected"),
    [("/data/graph.db", "/data/graph_communities.db"), ("/data/graph", "/data/graph_communities"),
     ("rel/g.sqlite3", "rel/g_communities.sqlite3")],
)
def test_community_db_path(path, expected):
    assert cm._derive_community_db_path(path) == expected


def test_community_store_builder(tmp_path):
    graph = tmp_path / "graph.db"
    store = cm.Container._build_community_store(Shell(knowledge={"options": {"graph_db_path": str(graph)}}))
    assert type(store) is SqliteCommunityStore and (tmp_path / "graph_communities.db").exists()
    for knowledge in (None, {}, {"options": None}, {"options": {"graph_db_path": ""}}):
        assert type(cm.Container._build_community_store(Shell(knowledge=knowledge))) is InMemoryCommunityStore


# ---------------------------------------------------------------------------------------------
# The memory group of a real container.


def filled(memory=None):
    container = cm.Container()
    if memory is not None:
        container.config.from_dict({"memory": memory})
    return container


def test_memory_group_shares_one_of_each_product():
    container = filled()
    assert container.memory.embedder() is None
    runtime = container.memory.runtime()
    backend = container.memory.backend()
    assert type(backend) is InMemoryBackend and container.memory.runtime() is runtime
    for op in FACTORIES:
        pipeline = getattr(container.memory.pipelines, op)()
        assert runtime._registry.get(MemoryOperation(op)) is pipeline
        assert pipeline._inner._read_repo._backend is backend
    assert container.memory.graph()._record_source._backend is backend
    other = filled()
    assert other.memory.backend() is not backend and other.memory.metrics() is not container.memory.metrics()
    assert other.memory.runtime() is not runtime


def test_a_bad_embedder_fails_only_what_needs_the_embedder():
    container = filled({"options": {"embedder": "nope"}})
    backend, graph = container.memory.backend(), container.memory.graph()
    for path in ("embedder", "pipelines.store", "pipelines.search", "pipelines.update", "runtime"):
        target = container.memory
        for part in path.split("."):
            target = getattr(target, part)
        with pytest.raises(ValueError, match="Unknown memory embedder 'nope'"):
            target()
    for op in ("delete", "archive", "restore", "feedback", "navigate", "consolidate"):
        assert type(getattr(container.memory.pipelines, op)()) is InstrumentedPipeline
    assert container.memory.backend() is backend and container.memory.graph() is graph


def test_inputs_that_do_not_fit_a_factory_get_pythons_own_refusal():
    container = filled()
    container.memory.pipelines.store.add_kwargs(extra=1)
    with pytest.raises(TypeError, match=r"^_create_memory_store_pipeline\(\) got an unexpected keyword argument 'extra'$"):
        container.memory.pipelines.store()
    container.memory.pipelines.search.add_args("positional")  # the backend by position and by keyword
    with pytest.raises(TypeError, match="multiple values for argument 'backend'"):
        container.memory.pipelines.search()
    assert type(container.memory.pipelines.update()) is InstrumentedPipeline


def test_a_bad_strategy_fails_the_search_pipeline_only():
    container = filled({"options": {"strategy": "bm25"}})
    with pytest.raises(ValueError, match="Unknown memory strategy 'bm25'"):
        container.memory.pipelines.search()
    assert type(container.memory.pipelines.store()) is InstrumentedPipeline


def test_an_installed_backend_reaches_every_consumer(tmp_path):
    container = filled({"backend": "sqlite", "url": str(tmp_path / "unused.db")})
    ready = SQLiteBackend(str(tmp_path / "ready.db"))
    container.use_memory_backend(ready)
    runtime = container.memory.runtime()
    assert container.memory.graph()._record_source._backend is ready
    assert runtime._registry.get(MemoryOperation.STORE)._inner._read_repo._backend is ready
    assert not (tmp_path / "unused.db").exists() and container._memory_backend_resolved is False


def test_the_container_builder_reads_the_configuration_at_first_use(tmp_path, caplog):
    container = filled({"backend": "sqlite", "url": str(tmp_path / "m.db"), "options": {"pth": 1}})
    with pytest.raises(MemoryOperationError) as info:
        container.memory.runtime()
    assert info.value.code == "MEMORY_BACKEND_INVALID_OPTIONS" and container._memory_backend_resolved is True
    assert not (tmp_path / "m.db").exists()
