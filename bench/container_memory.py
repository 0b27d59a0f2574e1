"""The container's memory assembly against the same steps written in plain Python, as ratios measured
in one run.

(a) Building the memory group from a 40-key memory section (the 20 pipeline-owned keys and 20
    constructor keys of a configured backend), N times, each time in a fresh container: the backend
    through the option split and the backend factory, one graph, one metrics object, one embedder, the
    nine instrumented pipelines (with the unread-option report) and the memory runtime. quarlo: a new
    Container filled with the section and its backend registry (made beforehand, untimed), then
    `container.memory.runtime()`; peer: the same steps in plain Python calling the very same
    constructors over a registry made beforehand, its constructor descriptions read through
    inspect.signature and cached per class (the strongest fair form). Both sides keep their N
    products alive, as the containers do. Both products are checked to hold the same components
    (each pipeline's class and the strategy, reranker, planner, quota, switches and consolidation
    settings the options chose). Most of the time is in the constructors both sides call, so the
    ratio is bounded from below by their share ("floor"). Target <= 0.5.
(b) Store and search through the assembled SQLite runtime against a hand-built SQLite runtime (the
    same pipelines composed in Python), STORES stores then SEARCHES searches each: target within 5%.
(c) Loop lag: with a ticker sleeping 1 ms in a loop, the SQLite memory group is built LAG_BUILDS times
    over a file already holding LAG_RECORDS records, one build per loop pass; building is synchronous
    and runs no scan, so the ticker's longest lateness is about one build. Target <= 5 ms.
Each figure is the best of several interleaved rounds.
"""
import asyncio
import datetime as dt
import functools
import gc
import inspect
import os
import sys
import tempfile
import time

import quarlo.core.container as cm
from quarlo.core.container import Container
from quarlo.embedding.tfidf import TFIDFEmbedding
from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.factory import create_backend, resolve_backend_class
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pii import PIIDetector
from quarlo.memory.pipeline import MemoryOperation, PipelineRegistry
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.pipeline.consolidate import ConsolidationConfig, ConsolidationPipeline
from quarlo.memory.pipeline.delete import DeletePipeline
from quarlo.memory.pipeline.feedback import FeedbackPipeline
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.pipeline.navigate import NavigatePipeline
from quarlo.memory.pipeline.restore import RestorePipeline
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pipeline.update import UpdatePipeline
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.quota import QuotaEnforcer
from quarlo.memory.record import MemoryRecord
from quarlo.memory.registry import MemoryRegistry
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.strategy.semantic import SemanticStrategy
from quarlo.memory.tenant import MemoryAccessPolicy, TenantContext
from quarlo.memory.types import MemoryType
from quarlo.observability.collector import ObservabilityCollector
from quarlo.observability.config import ObservabilityConfig

N = int(os.environ.get("N", "1000"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))
STORES = int(os.environ.get("STORES", "300"))
SEARCHES = int(os.environ.get("SEARCHES", "300"))
LAG_RECORDS = int(os.environ.get("LAG_RECORDS", "5000"))
LAG_BUILDS = int(os.environ.get("LAG_BUILDS", "20"))

BACKEND_KEYS = [f"knob_{i:02d}" for i in range(20)]


class BenchBackend(InMemoryBackend):
    """An in-memory store whose constructor names twenty options (as a real store's tuning knobs)."""

    def __init__(self, url=None, knob_00=0, knob_01=0, knob_02=0, knob_03=0, knob_04=0, knob_05=0, knob_06=0,
                 knob_07=0, knob_08=0, knob_09=0, knob_10=0, knob_11=0, knob_12=0, knob_13=0, knob_14=0, knob_15=0,
                 knob_16=0, knob_17=0, knob_18=0, knob_19=0):
        super().__init__()
        self.url = url


OPTIONS = {
    "embedder": "tfidf", "embedding_model": "unused", "embedding_api_key": "unused", "strategy": "semantic",
    "reranker": "embedding", "cross_encoder_model": "unused", "reranker_provider": None, "planner": "rule",
    "planner_provider": None, "summarizer": None, "pii": True, "quota_max_records": "100",
    "contradiction_detection": True, "trust_thresholds": {"flag": 0.4, "quarantine": 0.2}, "selection_model": "",
    "promotion_min_confidence": "0.7", "promotion_scope": "session", "promote_sessionless": False,
    "promote_aging_after_seconds": 3600, "extra_promotable_types": ["fact", "episode"],
    **{key: i for i, key in enumerate(BACKEND_KEYS)},
}
SECTION = {"backend": "bench", "url": "mem://bench", "options": OPTIONS}
assert len(OPTIONS) == 40


def fresh(section):
    """A new container filled with the section, its memory group not built yet."""
    container = Container()
    container.config.from_dict({"memory": section})
    container.memory.registry().register("bench", BenchBackend)
    return container


def ours(section):
    """The memory runtime of a fresh container, built on first use."""
    return fresh(section).memory.runtime()


# ---------------------------------------------------------------------------------------------
# The peer: the same steps in plain Python.

PIPELINE_OWNED = frozenset(cm.MEMORY_PIPELINE_OPTIONS)
WARNED = set()


@functools.lru_cache(maxsize=None)
def describe(init):
    params = inspect.signature(init).parameters.values()
    accepted = frozenset(p.name for p in params if p.name != "self" and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD))
    return accepted, any(p.kind is p.VAR_KEYWORD for p in params)


def py_backend(section, registry):
    spec, options = section.get("backend"), section.get("options")
    try:
        cls = resolve_backend_class(spec, registry=registry)
    except Exception:
        cls = None
    accepted, takes = describe(cls.__init__) if cls is not None else (frozenset(), False)
    wanted, unclaimed = {}, []
    for key, value in (options or {}).items():
        if key in accepted:
            wanted[key] = value
        elif key in PIPELINE_OWNED:
            continue
        elif takes or not accepted:
            wanted[key] = value
        else:
            unclaimed.append(key)
    if unclaimed:
        raise MemoryOperationError(message=f"unclaimed {sorted(unclaimed)}", code="MEMORY_BACKEND_INVALID_OPTIONS")
    return create_backend(spec, url=section.get("url"), options=wanted or None, registry=registry)


def py_report(options, backend):
    if not options:
        return
    accepted, _ = describe(type(backend).__init__)
    for key, value in options.items():
        if key in PIPELINE_OWNED or key in WARNED:
            continue
        if key in accepted:
            live = getattr(backend, "_" + key, WARNED)
            if live is WARNED or live == value:
                continue
        WARNED.add(key)


class PyFeedbackStore:
    """The feedback store over a backend that keeps feedback, as the container's forwards."""

    def __init__(self, backend):
        self._backend = backend

    async def put(self, feedback, tenant):
        await self._backend.put_feedback(feedback, tenant=tenant)

    async def list(self, tenant, result_id=None, limit=100):
        return await self._backend.list_feedback(tenant=tenant, result_id=result_id, limit=limit)


def py_embedder(options):
    return TFIDFEmbedding() if options.get("embedder") == "tfidf" else None


def py_collector():
    """The telemetry collector the memory group gets: the container's, from the observability section
    (absent here, so its defaults), when telemetry and metrics are on."""
    settings = ObservabilityConfig()
    collector = ObservabilityCollector(settings)
    return collector if settings.enabled and settings.metrics_enabled else None


def py_instrument(pipeline, metrics, collector):
    return InstrumentedPipeline(pipeline, metrics=metrics, collector=collector)


def py_types(raw):
    return frozenset(MemoryType(v) for v in raw)


def registry():
    """A filled backend registry: each container's own, made with the container (untimed)."""
    made = MemoryRegistry()
    made.register("bench", BenchBackend)
    return made


def theirs(section, registry):
    collector = py_collector()
    backend = py_backend(section, registry)
    options = section.get("options") or {}
    graph = MemoryGraph(record_source=lambda tenant: backend.entries(tenant=tenant))
    metrics = MemoryMetrics()
    embedder = py_embedder(options)
    py_report(options, backend)
    o = dict(options)
    quota = o.get("quota_max_records")
    store = StorePipeline(
        MemoryWriteRepository(backend), IntelligenceEngine(), pii=PIIDetector() if o.get("pii") else None,
        quota_enforcer=QuotaEnforcer(MemoryReadRepository(backend)) if quota else None, graph=graph,
        default_max_records=int(quota) if quota else None, read_repo=MemoryReadRepository(backend),
        contradiction_detection=bool(o.get("contradiction_detection")), trust_thresholds=o.get("trust_thresholds"),
        embedder=embedder)
    o = dict(options)
    strategy = SemanticStrategy(embedder) if o.get("strategy") == "semantic" else KeywordStrategy()
    reranker = EmbeddingReranker(embedder) if o.get("reranker") == "embedding" else None
    search = SearchPipeline(MemoryReadRepository(backend), planner=MemoryRulePlanner(), strategy=strategy,
                            reranker=reranker, graph=graph, policy_store=backend, selector=None)
    update = UpdatePipeline(MemoryWriteRepository(backend), MemoryReadRepository(backend), IntelligenceEngine(),
                            pii=PIIDetector() if options.get("pii") else None,
                            trust_thresholds=options.get("trust_thresholds"), embedder=embedder)
    delete = DeletePipeline(MemoryWriteRepository(backend), MemoryReadRepository(backend), graph=graph)
    archive = ArchivePipeline(MemoryWriteRepository(backend), MemoryReadRepository(backend))
    restore = RestorePipeline(MemoryWriteRepository(backend), MemoryReadRepository(backend),
                              trust_thresholds=options.get("trust_thresholds"))
    kept = PyFeedbackStore(backend) if getattr(backend, "supports_feedback_persistence", False) else None
    feedback = FeedbackPipeline(feedback_store=kept, read_repo=MemoryReadRepository(backend),
                                write_repo=MemoryWriteRepository(backend), access_policy=MemoryAccessPolicy())
    o = dict(options)
    config = ConsolidationConfig(
        promotion_min_confidence=float(o["promotion_min_confidence"]), promotion_scope=str(o["promotion_scope"]),
        promote_sessionless=bool(o["promote_sessionless"]),
        promote_aging_after_seconds=float(o["promote_aging_after_seconds"]),
        extra_promotable_types=py_types(o["extra_promotable_types"]))
    consolidate = ConsolidationPipeline(MemoryReadRepository(backend), MemoryWriteRepository(backend), config=config,
                                        summarizer=o.get("summarizer"), graph=graph)
    navigate = NavigatePipeline(MemoryReadRepository(backend))
    registry = PipelineRegistry()
    for op, p in zip(MemoryOperation, (store, search, update, delete, archive, restore, feedback, consolidate,
                                       navigate)):
        registry.register(op, py_instrument(p, metrics, collector))
    return MemoryRuntime(registry, MemoryReadRepository(backend), metrics=metrics, collector=collector)


def floor(section, registry=None):
    """The constructors alone, every choice fixed in advance: no option is read, copied or checked.
    What any assembly must at least spend; both sides above pay it."""
    backend = BenchBackend(url=section["url"], **{k: OPTIONS[k] for k in BACKEND_KEYS})
    graph = MemoryGraph(record_source=None)
    metrics = MemoryMetrics()
    embedder = TFIDFEmbedding()
    r, w = MemoryReadRepository, MemoryWriteRepository
    pipelines = (
        StorePipeline(w(backend), IntelligenceEngine(), pii=PIIDetector(), quota_enforcer=QuotaEnforcer(r(backend)),
                      graph=graph, default_max_records=100, read_repo=r(backend), contradiction_detection=True,
                      trust_thresholds=OPTIONS["trust_thresholds"], embedder=embedder),
        SearchPipeline(r(backend), planner=MemoryRulePlanner(), strategy=SemanticStrategy(embedder),
                       reranker=EmbeddingReranker(embedder), graph=graph, policy_store=backend),
        UpdatePipeline(w(backend), r(backend), IntelligenceEngine(), pii=PIIDetector(), embedder=embedder),
        DeletePipeline(w(backend), r(backend), graph=graph), ArchivePipeline(w(backend), r(backend)),
        RestorePipeline(w(backend), r(backend)), FeedbackPipeline(None, r(backend), w(backend), MemoryAccessPolicy()),
        ConsolidationPipeline(r(backend), w(backend), config=ConsolidationConfig(), graph=graph),
        NavigatePipeline(r(backend)))
    collector = ObservabilityCollector(ObservabilityConfig())
    registry = PipelineRegistry()
    for op, p in zip(MemoryOperation, pipelines):
        registry.register(op, InstrumentedPipeline(p, metrics=metrics, collector=collector))
    return MemoryRuntime(registry, r(backend), metrics=metrics, collector=collector)


COMPONENTS = ("_contradiction_detection", "_trust_thresholds", "_quota_enforcer", "_planner", "_strategy", "_reranker",
              "_selector", "_config", "_summarizer", "_store")


def shape(runtime):
    """Each pipeline's class with the components the options chose: plain values as they are, the
    consolidation settings by their fields, other collaborators by their class."""
    out = [("collector", type(runtime._collector).__name__)]
    for op in MemoryOperation:
        wrapper = runtime._registry.get(op)
        inner = wrapper._inner
        parts = [("collector", wrapper._collector is runtime._collector)]
        for name in COMPONENTS:
            if not hasattr(inner, name):
                continue
            value = getattr(inner, name)
            if isinstance(value, ConsolidationConfig):
                value = repr(value)
            elif name == "_store" and hasattr(value, "_backend"):
                value = "forwards to the backend" if value._backend is inner._read_repo._backend else "elsewhere"
            elif not isinstance(value, (bool, int, float, str, dict, type(None))):
                value = type(value).__name__
            parts.append((name, value))
        out.append((op.value, type(inner).__name__, parts))
    return out


def time_ours():
    """Building the memory group of N fresh containers (made and filled beforehand, untimed). As in
    timeit, the cyclic collector is paused while either side is timed."""
    containers = [fresh(SECTION) for _ in range(N)]
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        for container in containers:
            container.memory.runtime()
        return time.perf_counter() - start
    finally:
        gc.enable()


def time_theirs(build=None):
    """The same N builds by the peer, each over a registry made beforehand (untimed, as each
    container's is on our side), every product kept as the containers keep theirs."""
    build = build or theirs
    registries = [registry() for _ in range(N)]
    kept = []
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        for made in registries:
            kept.append(build(SECTION, made))
        return time.perf_counter() - start
    finally:
        gc.enable()


# ---------------------------------------------------------------------------------------------
# (b) store and search through the assembled SQLite runtime.

WORDS = ["project", "deadline", "budget", "meeting", "client", "design", "review", "release", "invoice", "travel"]


NOW = dt.datetime.now().replace(microsecond=0)


def record(i):
    now = NOW
    text = " ".join(WORDS[(i * k) % len(WORDS)] for k in (1, 3, 7)) + f" item {i}"
    return MemoryRecord(id=f"m{i}", content=text, memory_type=MemoryType.FACT, tenant="t1", version=1, metadata={},
                        created_at=now, updated_at=now, user_id="u1")


def hand_sqlite(path):
    """The container's SQLite composition written by hand: the same pipelines, the same telemetry
    collector, and a graph that rehydrates from the backend as the container's does."""
    backend = SQLiteBackend(path)
    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
    source = getattr(backend, "relationship_entries", None) or backend.entries
    graph = MemoryGraph(record_source=lambda tenant: source(tenant=tenant))
    metrics, collector = MemoryMetrics(), py_collector()
    registry = PipelineRegistry()
    registry.register(MemoryOperation.STORE, InstrumentedPipeline(
        StorePipeline(write, IntelligenceEngine(), graph=graph, read_repo=MemoryReadRepository(backend)),
        metrics=metrics, collector=collector))
    registry.register(MemoryOperation.SEARCH, InstrumentedPipeline(
        SearchPipeline(MemoryReadRepository(backend), planner=MemoryRulePlanner(), strategy=KeywordStrategy(),
                       graph=graph, policy_store=backend), metrics=metrics, collector=collector))
    return MemoryRuntime(registry, read, metrics=metrics, collector=collector), backend


async def store_and_search(runtime):
    context = TenantContext("t1", user_id="u1")
    start = time.perf_counter()
    for i in range(STORES):
        assert (await runtime.store(record(i), context)).success
    found = []
    for i in range(SEARCHES):
        result = await runtime.search(MemorySearchQuery(text=f"{WORDS[i % 10]} {WORDS[(i + 3) % 10]}"), context)
        found.append([r.id for r in result.data.items])
    return time.perf_counter() - start, found


async def loop_lag(path):
    seed = SQLiteBackend(path)
    for i in range(LAG_RECORDS):
        await seed.put(record(i))
    seed.close()
    worst = 0.0
    stop = False

    async def ticker():
        nonlocal worst
        loop = asyncio.get_running_loop()
        while not stop:
            t0 = loop.time()
            await asyncio.sleep(0.001)
            worst = max(worst, loop.time() - t0 - 0.001)

    task = asyncio.create_task(ticker())
    await asyncio.sleep(0.01)
    longest = 0.0
    for _ in range(LAG_BUILDS):
        start = time.perf_counter()
        runtime = ours({"backend": "sqlite", "url": path, "options": {"strategy": "keyword"}})
        longest = max(longest, time.perf_counter() - start)
        await asyncio.sleep(0.002)
        assert (await runtime.get("m1", "t1")) is not None
    stop = True
    await task
    return worst, longest


def main():
    assert shape(ours(SECTION)) == shape(theirs(SECTION, registry()))
    import logging
    logging.getLogger("quarlo.core.container").setLevel(logging.ERROR)
    best_ours = best_peer = best_floor = float("inf")
    for _ in range(ROUNDS):
        best_ours = min(best_ours, time_ours())
        best_peer = min(best_peer, time_theirs())
        best_floor = min(best_floor, time_theirs(floor))
    print(f"(a) memory group from a 40-key section x {N}: quarlo {best_ours * 1e6 / N:.0f} us, "
          f"python {best_peer * 1e6 / N:.0f} us, ratio {best_ours / best_peer:.2f} (target <= 0.5); the "
          f"constructors alone take {best_floor * 1e6 / N:.0f} us, so no assembly can go below "
          f"{best_floor / best_peer:.2f}")

    best_ours = best_peer = float("inf")
    with tempfile.TemporaryDirectory() as tmp:
        for round_no in range(ROUNDS):
            runtime = ours({"backend": "sqlite", "url": os.path.join(tmp, f"o{round_no}.db"),
                            "options": {"strategy": "keyword"}})
            hand, _ = hand_sqlite(os.path.join(tmp, f"h{round_no}.db"))
            if round_no % 2:
                t_peer, found_peer = asyncio.run(store_and_search(hand))
                t_ours, found_ours = asyncio.run(store_and_search(runtime))
            else:
                t_ours, found_ours = asyncio.run(store_and_search(runtime))
                t_peer, found_peer = asyncio.run(store_and_search(hand))
            assert found_ours == found_peer and any(found_ours)
            best_ours, best_peer = min(best_ours, t_ours), min(best_peer, t_peer)
    print(f"(b) SQLite store x {STORES} + search x {SEARCHES}: container-built {best_ours * 1e3:.0f} ms, "
          f"hand-built {best_peer * 1e3:.0f} ms, ratio {best_ours / best_peer:.3f} (target <= 1.05)")
    with tempfile.TemporaryDirectory() as tmp:
        worst, longest = asyncio.run(loop_lag(os.path.join(tmp, "lag.db")))
    print(f"(c) loop lag while building the SQLite memory group over {LAG_RECORDS} records x {LAG_BUILDS}: ticker "
          f"worst {worst * 1e3:.2f} ms, longest build {longest * 1e3:.2f} ms (target <= 5 ms)")


if __name__ == "__main__":
    sys.exit(main())
