"""Event-loop responsiveness of the memory facade on SQLite: how long the loop thread is held while
memory calls run, how a burst of concurrent calls compares with the same calls one after another,
the process's memory during the burst, and how quickly the store answers after cancelled work.

Setup: one SQLite database with TENANT_SIZE records in one tenant (written straight through the
backend), a MemoryRuntime whose registry holds the store pipeline and the default search pipeline
(rule planner, keyword strategy, default compressor), each wrapped in the instrumented pipeline as an
application registers them.

  ticker      a task that sleeps 1 ms in a loop and records how late each wake-up is: the longest
              lateness is the longest time the loop was kept from it (goal: <= 5 ms). On a busy machine
              this includes time the OS gave the thread to others, and in a burst it includes the
              loop working through every call that is ready at once, one short step each.
  longest step the longest single step the loop thread ran (one callback: a task step or a
              completion), in thread CPU time, so load from other processes does not count: what one
              memory call holds the loop for (goal: <= 5 ms)
  one search  MemoryRuntime.search of a two-word query in the full tenant, ticker running
  sequential  CALLS calls (store and search alternating) awaited one after another: the baseline
  burst       the same CALLS calls started together (as tasks, then gathered) (goal: <= 2x sequential; RSS
              under 500 MB, also after gc.collect()); the ticker's 99th percentile lateness is set beside
              that of the stronger plain-asyncio peer's burst (goal: quarlo's at most the peer's, no step
              over 20 ms)
  peer bursts the same calls written the way a plain asyncio program would, on the standard library's
              sqlite3 through asyncio.to_thread over a copy of the same records (one connection behind a
              lock, WAL, synchronous=FULL): a store inserts every column of one row and commits; a search
              reads the tenant's rows holding a query word and ranks them (words matched, then
              importance, then id), the 10 best made into slotted records. Two such programs: one ranks
              and decodes the rows on the loop thread ("peer, ranked on the loop"), the other in its
              worker thread, handing the loop the finished records ("peer, ranked in the worker"). The
              burst runs BURST_ROUNDS rounds, quarlo and the two peers taking turns (the one that goes
              first changing from round to round); quarlo's p99 is set beside the stronger peer's (the
              lower p99, medians of the rounds). After each round the query set runs once more on all
              three, one after another, and must give the same records in the same order.
  generic     one search through a KeywordStrategy subclass, which the store never ranks for: the
              road of every other store (candidates read, scored a slice at a time, keyword
              statistics fitted on a worker thread); longest step (goal: <= 5 ms)
  other calls one call of each facade read and maintenance operation that walks the whole tenant
              (all, navigate, consolidate, audit, export), a get by id without a tenant, and a store
              with contradiction detection (which reads every record of the tenant): longest step of
              each (goal: <= 5 ms); beside them, what one full collection of the process's heap costs
              alone (the floor of a step that holds one)
  cancelled   CANCELLED store/search tasks started, then cancelled after one loop pass; then one
              store is timed (goal: no wait beyond an ordinary store), and the store's own count of
              rankings it ran shows how many cancelled searches still reached the store (those a
              worker had already started; the others never run)
  idle        the ticker alone, no memory call: the floor of the ticker's lag on this machine

Each measured call runs as its own task, so that every step of it, the last one included (where
the answer is turned into records), is timed as a step of its own.

The peer of the burst is the same calls run one after another (what concurrency must not make worse);
the peer of the lag is the 5 ms bound. Every result is checked: each store succeeds and each search
finds the query's records.
"""
import asyncio
import asyncio.events
import datetime as dt
import gc
import json
import os
import resource
import sqlite3
import sys
import tempfile
import threading
import time

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import PipelineRegistry
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.pipeline import SearchRequest
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.audit import MemoryAuditor
from quarlo.memory.export import ExportCriteria, MemoryExporter
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.pipeline.navigate import NavigatePipeline
from quarlo.memory.strategy import KeywordStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Ticker  # noqa: E402

TENANT_SIZE = int(os.environ.get("TENANT_SIZE", "16000"))
CALLS = int(os.environ.get("CALLS", "1000"))
CANCELLED = int(os.environ.get("CANCELLED", "400"))
BURST_ROUNDS = int(os.environ.get("BURST_ROUNDS", "3"))
WORDS = ["project", "deadline", "budget", "meeting", "client", "design", "review", "release", "invoice", "travel",
         "hiring", "roadmap", "security", "backup", "training", "vendor"]
CTX = TenantContext("t", user_id="u", permissions=["memory:admin"])


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def fmt(step):
    return f"{step[0]:5.2f} ms ({step[1]:5.2f} ms without a full gc pass)"


def record(i, now):
    text = f"note {i}: {WORDS[i % 16]} {WORDS[(i * 7) % 16]} and {WORDS[(i * 3) % 16]} for week {i % 52}"
    return MemoryRecord(id=f"r{i}", content=text, memory_type=MemoryType.FACT, tenant="t", version=1,
                        metadata={"n": i}, created_at=now, updated_at=now, user_id="u", importance_score=0.5)


class GenericKeyword(KeywordStrategy):
    """A subclass: the SQLite store never ranks for it, so it takes the generic road."""


class Steps:
    """Times every callback the event loop runs (thread CPU time) and keeps the longest, and the
    longest of those during which Python's cyclic collector made no full (generation 2) pass."""

    def __init__(self):
        self.worst = self.worst_no_full_gc = 0.0
        self.full_gcs = 0
        self.over = self._over = 0  # steps over 20 ms, collections included (take() moves the count here)
        self._run = asyncio.events.Handle._run
        steps = self

        def on_gc(phase, info):
            if phase == "start" and info["generation"] == 2:
                steps.full_gcs += 1

        def timed_run(handle):
            t0, full = time.thread_time(), steps.full_gcs
            steps._run(handle)
            took = time.thread_time() - t0
            steps.worst = max(steps.worst, took)
            if took > 0.020:
                steps._over += 1
            if steps.full_gcs == full:
                steps.worst_no_full_gc = max(steps.worst_no_full_gc, took)

        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    def take(self):
        """The longest step, and the longest without a full collection, in ms; then starts anew."""
        worst, plain = self.worst, self.worst_no_full_gc
        self.worst = self.worst_no_full_gc = 0.0
        self.over, self._over = self._over, 0
        return worst * 1000, plain * 1000


def runtime(backend, contradiction_detection=False):
    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
    metrics = MemoryMetrics()
    registry = PipelineRegistry()
    store = StorePipeline(write, IntelligenceEngine(), read_repo=read, contradiction_detection=contradiction_detection)
    for pipeline in (store, SearchPipeline(read), NavigatePipeline(read), ConsolidationPipeline(read, write)):
        registry.register(pipeline.name, InstrumentedPipeline(pipeline, metrics=metrics))
    return MemoryRuntime(registry, read, metrics=metrics)


class PeerRecord:
    """The peer's search hit: a slotted record of the columns it reads."""
    __slots__ = ("id", "content", "metadata", "created_at", "importance_score")

    def __init__(self, id, content, metadata, created_at, importance_score):
        self.id, self.content, self.metadata = id, content, metadata
        self.created_at, self.importance_score = created_at, importance_score


def peer_top(rows, words):
    """The 10 best rows (words matched, then importance, then id) as records."""
    scored = sorted(rows, key=lambda r: (-sum(w in r[1] for w in words), -r[4], r[0]))[:10]
    return [PeerRecord(r[0], r[1], json.loads(r[2]), r[3], r[4]) for r in scored]


def peer_ids(n):
    """The record numbers the peers start with: the tenant and what quarlo's sequential calls stored."""
    return list(range(TENANT_SIZE)) + [TENANT_SIZE + i for i in range(0, n, 2)]


class PeerStore:
    """The peer: sqlite3 through asyncio.to_thread, one connection behind a lock. `in_worker`: the
    search ranks its rows and makes the records in the worker thread instead of on the loop."""

    def __init__(self, path, now, numbers, in_worker=False):
        self.lock = threading.Lock()
        self.in_worker = in_worker
        self.db = sqlite3.connect(path, check_same_thread=False)
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=FULL")
        self.db.execute("CREATE TABLE memories (id TEXT PRIMARY KEY, tenant TEXT, content TEXT, metadata TEXT, "
                        "created_at TEXT, importance REAL)")
        self.db.executemany("INSERT INTO memories VALUES (?, 't', ?, ?, ?, 0.5)",
                            [(f"r{i}", record(i, now).content, json.dumps({"n": i}), now.isoformat())
                             for i in numbers])
        self.db.commit()

    def _insert(self, i, now):
        with self.lock:
            self.db.execute("INSERT INTO memories VALUES (?, 't', ?, ?, ?, 0.5)",
                            (f"r{i}", record(i, now).content, json.dumps({"n": i}), now.isoformat()))
            self.db.commit()

    def _rows(self, words):
        with self.lock:
            where = " OR ".join("content LIKE ?" for _ in words)
            return self.db.execute(f"SELECT id, content, metadata, created_at, importance FROM memories "
                                   f"WHERE tenant = 't' AND ({where})", [f"%{w}%" for w in words]).fetchall()

    def _search(self, words):
        return peer_top(self._rows(words), words)

    async def call(self, i, now):
        if i % 2 == 0:
            await asyncio.to_thread(self._insert, TENANT_SIZE + i, now)
            return None
        words = [WORDS[i % 16], WORDS[(i * 5) % 16]]
        if self.in_worker:
            items = await asyncio.to_thread(self._search, words)
        else:
            items = peer_top(await asyncio.to_thread(self._rows, words), words)
        assert items
        return [r.id for r in items]


async def alone(awaitable):
    """Awaits `awaitable` as a task of its own, so that all of its steps are timed as steps."""
    return await asyncio.ensure_future(awaitable)


async def call(rt, i, now):
    if i % 2 == 0:
        result = await rt.store(record(TENANT_SIZE + i, now), CTX)
        assert result.success, result
        return None
    query = MemorySearchQuery(text=f"{WORDS[i % 16]} {WORDS[(i * 5) % 16]}", limit=10)
    result = await rt.search(query, CTX)
    assert result.success and result.data.items, result
    return [r.id for r in result.data.items]


async def main():
    with tempfile.TemporaryDirectory() as tmp:
        backend = SQLiteBackend(os.path.join(tmp, "memory.db"))
        now = dt.datetime.now()
        for base in range(0, TENANT_SIZE, 500):
            await asyncio.gather(*(backend.put(record(i, now)) for i in range(base, min(base + 500, TENANT_SIZE))))
        rt = runtime(backend)
        ticker = Ticker()
        steps = Steps()
        print(f"python {sys.version.split()[0]}; {TENANT_SIZE} records in one tenant (SQLite); RSS {rss_mb():.0f} MB")

        ticker.start()
        await asyncio.sleep(0.05)
        lag_idle = await ticker.stop()
        print(f"  idle:        ticker lag {lag_idle:7.1f} ms (the machine's floor)")

        ticker.start()
        await asyncio.sleep(0)
        steps.take()
        t0 = time.perf_counter()
        await alone(call(rt, 1, now))
        one = time.perf_counter() - t0
        lag_one = await ticker.stop()
        step_one = steps.take()
        print(f"  one search:  {one * 1000:8.1f} ms, ticker lag {lag_one:7.1f} ms, longest step {fmt(step_one)}")

        ticker.start()
        await asyncio.sleep(0)
        steps.take()
        t0 = time.perf_counter()
        for i in range(CALLS):
            await alone(call(rt, i, now))
        seq = time.perf_counter() - t0
        lag_seq = await ticker.stop()
        step_seq = steps.take()

        rss_before = rss_mb()
        peer_numbers = peer_ids(CALLS)
        peers = {"peer, ranked on the loop": PeerStore(os.path.join(tmp, "peer.db"), now, peer_numbers),
                 "peer, ranked in the worker": PeerStore(os.path.join(tmp, "peer2.db"), now, peer_numbers,
                                                         in_worker=True)}
        del peer_numbers
        sides = {"quarlo": lambda i: call(rt, i, now)}
        for label, peer in peers.items():
            sides[label] = lambda i, peer=peer: peer.call(i, now)
        rounds = {name: [] for name in sides}  # (p99, max, seconds, longest step, steps over 20 ms)
        peak = [rss_before]

        async def sample():
            while True:
                peak[0] = max(peak[0], rss_mb())
                await asyncio.sleep(0.05)

        async def one_burst(make, base):
            ticker.start()
            await asyncio.sleep(0)
            steps.take()
            t0 = time.perf_counter()
            # Started 100 at a time with a loop pass between, so that creating the tasks is not itself one
            # long step of the benchmark; every call is still in flight together with the others.
            tasks = []
            for start in range(0, CALLS, 100):
                tasks += [asyncio.ensure_future(make(base + i)) for i in range(start, min(start + 100, CALLS))]
                await asyncio.sleep(0)
            await asyncio.gather(*tasks)
            took = time.perf_counter() - t0
            # The finished tasks are the benchmark's own (a task, its coroutine, context and result each):
            # kept, they would be thousands of objects every later full collection walks.
            del tasks
            await asyncio.sleep(0)
            worst = await ticker.stop()
            p99 = ticker.percentile(0.99) * 1000
            step = steps.take()
            return p99, worst, took, step, steps.over

        names = list(sides)
        queries = list(range(1, 32, 2))  # every query of the burst (they repeat every 16 calls)
        for r in range(BURST_ROUNDS):
            base = (10 + r) * CALLS  # the ids each round stores are new ids on all three sides
            for name in names[r % len(names):] + names[:r % len(names)]:
                sampler = asyncio.ensure_future(sample()) if name == "quarlo" and r == 0 else None
                rounds[name].append(await one_burst(sides[name], base))
                if sampler is not None:
                    sampler.cancel()
                    peak[0] = max(peak[0], rss_mb())
            # The same records in the same order from all three once the round's stores are in.
            answers = {name: [await make(base + q) for q in queries] for name, make in sides.items()}
            for name in names[1:]:
                assert answers[name] == answers["quarlo"], (r, name, answers[name], answers["quarlo"])
            del answers
        for peer in peers.values():
            peer.db.close()
        gc.collect()
        after = rss_mb()

        def median(values):
            return sorted(values)[len(values) // 2]

        figures = {name: (median([x[0] for x in v]), max(x[1] for x in v), median([x[2] for x in v]),
                          max((x[3] for x in v), key=lambda s: s[0]), sum(x[4] for x in v))
                   for name, v in rounds.items()}
        p99_burst, lag_burst, burst, step_burst, over_burst = figures["quarlo"]
        print(f"  {CALLS} calls one after another: {seq:7.2f} s, ticker lag {lag_seq:7.1f} ms, "
              f"longest step {fmt(step_seq)}")
        print(f"  {CALLS} calls together:          {burst:7.2f} s, ticker lag {lag_burst:7.1f} ms, "
              f"longest step {fmt(step_burst)} (median time, worst lag of {BURST_ROUNDS} rounds)")
        print(f"  RSS before {rss_before:.0f} MB, peak {peak[0]:.0f} MB, after gc.collect() {after:.0f} MB "
              f"(goal < 500 MB)")
        print(f"  burst, ticker lag p99 by round; median p99 / worst max; median time; longest step; steps over 20 ms:")
        for name, (p99, worst, took, step, over) in figures.items():
            by_round = ", ".join(f"{x[0]:.1f}" for x in rounds[name])
            print(f"    {name + ':':28s} {by_round:>20s} ms; {p99:6.1f} / {worst:7.1f} ms; {took:5.2f} s; "
                  f"{fmt(step)}; {over}")
        strongest = min(peers, key=lambda name: figures[name][0])
        p99_peer = figures[strongest][0]

        generic = SearchPipeline(MemoryReadRepository(backend), strategy=GenericKeyword())
        served = await call(rt, 1, now)
        await asyncio.sleep(0)
        steps.take()
        t0 = time.perf_counter()
        query = MemorySearchQuery(text=f"{WORDS[1]} {WORDS[5]}", limit=10)
        result = await alone(generic.execute(SearchRequest(query=query, context=CTX)))
        generic_ms = (time.perf_counter() - t0) * 1000
        step_generic = steps.take()
        assert result.success and [r.id for r in result.data.items] == served, (result, served)
        print(f"  one search on the generic road: {generic_ms:7.1f} ms, longest step {fmt(step_generic)}")

        other = runtime(backend, contradiction_detection=True)
        auditor, exporter = MemoryAuditor(MemoryReadRepository(backend)), MemoryExporter(MemoryReadRepository(backend))
        other_steps = []
        for label, make, check in [
                ("get (no tenant)", lambda: rt.get("r5"), lambda r: r is not None and r.id == "r5"),
                ("all", lambda: rt.all("t"), lambda r: len(r) >= TENANT_SIZE),
                ("navigate", lambda: rt.navigate(50, context=CTX), lambda r: r.success and len(r.data.facts) == 50),
                ("audit", lambda: auditor.audit("t"), lambda r: r.total >= TENANT_SIZE),
                ("export", lambda: exporter.export(ExportCriteria(tenant="t")), lambda r: len(r) > 0),
                ("consolidate", lambda: rt.consolidate("t", CTX), lambda r: r.success),
                ("store, contradiction detection", lambda: other.store(record(5 * CALLS, now), CTX),
                 lambda r: r.success)]:
            await asyncio.sleep(0)
            steps.take()
            t0 = time.perf_counter()
            answer = await alone(make())
            took = time.perf_counter() - t0
            step = steps.take()
            assert check(answer), (label, answer)
            del answer  # the caller's own result, freed before the next call's steps are timed
            other_steps.append(step)
            print(f"  {label + ':':32s} {took * 1000:8.1f} ms, longest step {fmt(step)}")

        # What one full collection of this process's heap costs by itself, with no memory call
        # running: the floor of any step that holds one, whichever call it falls in.
        floors = []
        for _ in range(5):
            t0 = time.thread_time()
            gc.collect()
            floors.append((time.thread_time() - t0) * 1000)
        print(f"  a full collection alone (gc.collect(), {len(gc.get_objects())} tracked objects): "
              f"median {sorted(floors)[2]:.2f} ms")

        blends = backend._blends_served
        tasks = [asyncio.ensure_future(call(rt, 3 * CALLS + i, now)) for i in range(CANCELLED)]
        await asyncio.sleep(0)
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        ran = backend._blends_served - blends
        await asyncio.sleep(0)
        steps.take()
        t0 = time.perf_counter()
        await alone(call(rt, 0, now))
        after_cancel = time.perf_counter() - t0
        step_cancel = steps.take()
        t0 = time.perf_counter()
        await call(rt, 2, now)
        plain = time.perf_counter() - t0
        print(f"  store after {CANCELLED} cancelled tasks: {after_cancel * 1000:7.1f} ms (an ordinary store "
              f"{plain * 1000:.1f} ms); {ran} of the {CANCELLED // 2} cancelled searches reached the store")
        print(f"ratio burst / sequential: {burst / seq:.2f} (goal <= 2.0)")
        for name in peers:
            print(f"ratio burst p99 ticker lag quarlo / {name}: {p99_burst / max(figures[name][0], 1e-6):.2f}")
        print(f"ratio burst p99 ticker lag quarlo / the stronger peer ({strongest}): "
              f"{p99_burst / max(p99_peer, 1e-6):.2f} (goal <= 1.0); "
              f"longest burst step / 20 ms: {step_burst[0] / 20:.2f} (goal <= 1.0)")
        every = (step_one, step_seq, step_burst, step_cancel, step_generic, *other_steps)
        print(f"ratio longest step / 5 ms: {max(s[0] for s in every) / 5:.2f}, without a full collection "
              f"{max(s[1] for s in every) / 5:.2f} (goal <= 1.0)")
        print(f"ratio ticker lag / 5 ms: idle {lag_idle / 5:.2f}, one call {lag_one / 5:.2f}, "
              f"sequential {lag_seq / 5:.2f}, burst {lag_burst / 5:.2f}")
        print(f"ratio peak RSS / 500 MB: {peak[0] / 500:.2f} (goal < 1.0)")
        backend.close()
    print(f"max RSS of the process {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    asyncio.run(main())
