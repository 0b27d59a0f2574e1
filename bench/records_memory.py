"""What live records cost: resident memory and the cyclic collector's full pass, against slotted
Python classes holding the same data (the peer), as ratios measured in one run.

Kinds:
  memory  MemoryRecord as a store hands them out: text content, a metadata dict with two entries,
          two date-times, the five relation lists (tags holding two texts) and the scores.
  stored  the same memory records as the SQLite store reads them back (written to its table with
          sqlite3, read with SQLiteBackend.query, the store closed before measuring); the peer is the
          same slotted class holding what json.loads gives for the stored columns.
  chunk   KnowledgeChunk with 2,000 characters of text, a 384-dimension vector (a list of distinct
          float32 values, as an embedding model's answer gives ingest), its source fields and an empty
          metadata dict. The vector is not read back (a read makes it the chunk's list). The peer keeps
          the vector once, as a float32 array (array.array("f")), as a careful program holding many
          vectors does, not as 384 Python floats.
  store   the same chunks held by a knowledge base: each filed as ingest files it, in an
          InMemoryContentStore (under its id, with its keyword index) and an InMemoryVectorStore (its
          vector, with the chunk as metadata); only the stores keep them. The peer: the same slotted
          chunks in a dict by id beside a numpy float32 matrix of their vectors, each chunk's vector
          being its row of the matrix (a view: the vector is stored once) (numpy on its own
          BLAS settings: OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for the peer's process). Also
          printed: the p50 of 20 searches for the 10 nearest chunks (quarlo: InMemoryVectorStore.search;
          peer: the matrix times the query and an argpartition), and whether both found the same ids.
For each kind and count N (100,000 and 1,000,000 by default), a child process imports quarlo,
builds N records (or N peer objects) and keeps them alive, then reports its RSS growth (after
malloc_trim, both sides) and the best of three full `gc.collect()` passes less the pass before
building. A side whose memory the
100,000 run says would not fit (80% of MemAvailable) is not run and its estimate is printed.
Goals: a full pass with 1,000,000 live records under 10 ms; 100,000 chunks <= 400 MB, 1,000,000
chunks and 1,000,000 memory records <= 4 GB each.

`--profile KIND` prints where 1,000 records' memory goes (tracemalloc by line, sys.getsizeof of a
record's parts) and the collector's view of one record (tracked or not, objects it refers to).

Environment: COUNTS (comma-separated, default "100000,1000000"), KINDS (default
"memory,stored,chunk,store").
"""
import array
import ctypes
import datetime as dt
import gc
import json
import os
import random
import subprocess
import sys
import time

DIM = 384
TEXT = ("Retrieval keeps the passages a model needs close at hand; each chunk carries its source, "
        "its place in that source and the vector its text was embedded to. ") * 13
TEXT = TEXT[:2000]
RELATIONS = ("tags", "related_to", "derived_from", "contradicts", "supports")


def _vector(rng):
    # Float32 values in Python floats, as embedding models hand them out.
    return array.array("f", [rng.random() - 0.5 for _ in range(DIM)]).tolist()


class PeerChunk:
    __slots__ = ("id", "content", "source_id", "source_title", "chunk_index", "score", "citation", "metadata",
                 "embedding")

    def __init__(self, id, content, source_id, source_title, chunk_index, score, embedding):
        self.id, self.content, self.source_id, self.source_title = id, content, source_id, source_title
        self.chunk_index, self.score, self.citation, self.metadata = chunk_index, score, None, {}
        self.embedding = embedding


class PeerMemory:
    __slots__ = ("id", "content", "memory_type", "tenant", "version", "metadata", "created_at", "updated_at",
                 "importance_score", "confidence_score") + RELATIONS

    def __init__(self, id, content, memory_type, metadata, created_at):
        self.id, self.content, self.memory_type, self.tenant, self.version = id, content, memory_type, "t", 1
        self.metadata, self.created_at, self.updated_at = metadata, created_at, created_at
        self.importance_score, self.confidence_score = 0.5, 0.5
        self.tags = ["alpha", "beta"]
        self.related_to, self.derived_from, self.contradicts, self.supports = [], [], [], []


def build(kind, side, n):
    rng = random.Random(7)
    now = dt.datetime(2026, 1, 1, tzinfo=dt.timezone.utc)
    if kind == "chunk":
        if side == "quarlo":
            from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk as make
        else:
            make = PeerChunk
        # quarlo's chunk takes the model's list and keeps it as float32 values; the peer keeps a float32 array.
        vector = _vector if side == "quarlo" else (lambda r: array.array("f", _vector(r)))
        return [make(id=f"chunk-{i}", content=TEXT[: 1990 + i % 10], source_id="source-1", source_title="Guide",
                     chunk_index=i, score=0.0, embedding=vector(rng)) for i in range(n)]
    from quarlo.memory.types import MemoryType
    fact = MemoryType("fact")
    if kind == "stored":
        return build_stored(side, n, fact, now)
    if side == "quarlo":
        from quarlo.memory.record import MemoryRecord
        return [MemoryRecord(id=f"mem-{i}", content=f"the user said thing {i}", memory_type=fact, tenant="t",
                             version=1, metadata={"origin": "chat", "turn": i}, created_at=now, updated_at=now,
                             tags=["alpha", "beta"]) for i in range(n)]
    return [PeerMemory(f"mem-{i}", f"the user said thing {i}", fact, {"origin": "chat", "turn": i}, now)
            for i in range(n)]


def build_store(side, n):
    """The chunks of the chunk kind held by a knowledge base (see the module's text); returns what
    keeps them alive, a search function and the first 1,000 chunks."""
    rng = random.Random(7)
    if side == "peer":
        import numpy as np
        chunks, matrix = {}, np.empty((n, DIM), dtype=np.float32)
        for i in range(n):
            matrix[i] = _vector(rng)
            chunks[f"chunk-{i}"] = PeerChunk(f"chunk-{i}", TEXT[: 1990 + i % 10], "source-1", "Guide", i, 0.0,
                                             matrix[i])
        ids = list(chunks)

        def search(query):
            scores = matrix @ np.asarray(query, dtype=np.float32)
            scores /= norms
            top = np.argpartition(-scores, 10)[:10]
            return [ids[i] for i in top[np.argsort(-scores[top], kind="stable")]]
        norms = np.linalg.norm(matrix, axis=1)
        return (chunks, matrix, ids, norms), search, [chunks[k] for k in ids[:1000]]
    import asyncio
    from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
    from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore, InMemoryVectorStore
    content, vectors = InMemoryContentStore(), InMemoryVectorStore()
    first = []

    async def fill():
        for i in range(n):
            vector = _vector(rng)
            chunk = KnowledgeChunk(id=f"chunk-{i}", content=TEXT[: 1990 + i % 10], source_id="source-1",
                                   source_title="Guide", chunk_index=i, score=0.0, embedding=vector)
            await content.store(chunk.id, chunk)
            await vectors.store(chunk.id, vector, chunk)
            if i < 1000:
                first.append(chunk)
    asyncio.run(fill())
    loop = asyncio.new_event_loop()

    def search(query):
        return [key for key, _ in loop.run_until_complete(vectors.search(query, 10))]
    return (content, vectors, loop), search, first


def build_stored(side, n, fact, now):
    if side == "peer":
        # What a Python store gives for the stored columns: json.loads of each.
        return [PeerMemory(f"mem-{i}", f"the user said thing {i}", fact, json.loads(json.dumps({"origin": "chat", "turn": i})),
                           now) for i in range(n)]
    import asyncio
    import sqlite3
    import tempfile
    from quarlo.memory.backend.sqlite import SQLiteBackend
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "memory.db")
        SQLiteBackend(path).close()  # the store's own schema
        columns = SQLiteBackend._RECORD_COLUMNS
        stamp = now.isoformat()
        values = {"memory_type": "fact", "tenant": "t", "version": 1, "created_at": stamp, "updated_at": stamp,
                  "tags_json": '["alpha", "beta"]', "importance_score": 0.5, "confidence_score": 0.5}
        rows = min(n, 100_000)  # a larger N reads the same rows again: distinct records, equal data
        own = {"id": columns.index("id"), "content": columns.index("content"),
               "metadata_json": columns.index("metadata_json")}
        template = [values.get(c) for c in columns]

        def row(i):
            r = list(template)
            r[own["id"]], r[own["content"]] = f"mem-{i}", f"the user said thing {i}"
            r[own["metadata_json"]] = json.dumps({"origin": "chat", "turn": i})
            return r

        with sqlite3.connect(path) as db:
            db.executemany(f"INSERT INTO memory_records ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                           (row(i) for i in range(rows)))
        backend = SQLiteBackend(path)
        records = []
        while len(records) < n:
            records += asyncio.run(backend.query(tenant="t", limit=min(rows, n - len(records))))
        backend.close()
    assert len(records) == n and records[-1].content.startswith("the user said thing")  # reads no container
    return records


def trim():
    """Hands memory freed while building (a store's fetched rows) back to the system, on both sides,
    so that RSS counts what the live records hold."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def full_pass():
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        gc.collect()
        best = min(best, time.perf_counter() - t0)
    return best


def one(kind, side, n):
    import quarlo  # noqa: F401 - both sides pay for the import alike
    import quarlo.memory.types  # noqa: F401
    if kind == "store" and side == "peer":
        import numpy  # noqa: F401 - as the import of quarlo above
    gc.collect()
    base_pass, base_rss = full_pass(), rss_bytes()
    search = None
    if kind == "store":
        held, search, records = build_store(side, n)
    else:
        records = build(kind, side, n)
    gc.collect()
    trim()
    grown = rss_bytes() - base_rss
    pass_time = full_pass() - base_pass
    tracked = sum(1 for r in records[:1000] if gc.is_tracked(r))
    out = {"rss": grown, "gc": pass_time, "tracked_of_1000": tracked}
    if search is not None:
        rng = random.Random(11)
        queries = [_vector(rng) for _ in range(20)]
        search(queries[0])  # warm
        times, found = [], []
        for q in queries:
            t0 = time.perf_counter()
            found.append(search(q))
            times.append(time.perf_counter() - t0)
        out["search_p50"] = sorted(times)[len(times) // 2]
        out["found"] = found
    print(json.dumps(out))


def child(kind, side, n):
    env = dict(os.environ)
    if side == "peer":
        for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
            env.pop(name, None)
    out = subprocess.run([sys.executable, __file__, "--one", kind, side, str(n)], capture_output=True, text=True,
                         env=env)
    if out.returncode != 0:
        raise RuntimeError(f"{kind}/{side}/{n} failed: {out.stderr[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def profile(kind):
    import tracemalloc
    import quarlo  # noqa: F401
    tracemalloc.start(5)
    snap0 = tracemalloc.take_snapshot()
    records = build(kind, "quarlo", 1000)
    snap1 = tracemalloc.take_snapshot()
    print(f"tracemalloc, 1,000 {kind} records, by line (KB):")
    for stat in snap1.compare_to(snap0, "lineno")[:8]:
        print(f"  {stat.size_diff / 1024:10.1f}  {stat.traceback[0]}")
    r = records[0]
    print("sys.getsizeof of one record and its parts (bytes):")
    print(f"  record        {sys.getsizeof(r)}")
    for name in type(r).__match_args__:
        value = getattr(r, name)
        size = sys.getsizeof(value)
        if isinstance(value, list):
            size += sum(sys.getsizeof(v) for v in value)
        if size > 64 or isinstance(value, (list, dict)):
            print(f"  {name:13} {size}" + ("  (the list a read makes and the chunk keeps)" if name == "embedding" else ""))
    print(f"gc: tracked {gc.is_tracked(r)}, refers to {len(gc.get_referents(r))} objects")


def main():
    if sys.argv[1:2] == ["--one"]:
        one(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    if sys.argv[1:2] == ["--profile"]:
        profile(sys.argv[2])
        return
    counts = [int(c) for c in os.environ.get("COUNTS", "100000,1000000").split(",")]
    kinds = os.environ.get("KINDS", "memory,stored,chunk,store").split(",")
    print(f"{'kind':7} {'N':>9} {'RSS MB':>9} {'peer MB':>9} {'ratio':>6} {'gc ms':>8} {'peer ms':>8} {'ratio':>6}"
          f" {'tracked':>8}")
    for kind in kinds:
        per_record = {}
        for n in sorted(counts):
            room = 0.8 * available_bytes()
            fits = {side: per_record.get(side, 0) * n <= room for side in ("quarlo", "peer")}
            if not fits["quarlo"]:
                print(f"{kind:7} {n:9d} skipped: quarlo would need about {per_record['quarlo'] * n / 2**30:.1f} GB "
                      f"({available_bytes() / 2**30:.1f} GB available)")
                continue
            ours = child(kind, "quarlo", n)
            peer = child(kind, "peer", n) if fits["peer"] else None
            row = f"{kind:7} {n:9d} {ours['rss'] / 2**20:9.1f} "
            if peer is None:
                row += (f"{'n/a':>9} {'':6} {ours['gc'] * 1e3:8.1f} {'n/a':>8} {'':6}")
            else:
                row += (f"{peer['rss'] / 2**20:9.1f} {ours['rss'] / max(peer['rss'], 1):6.2f} {ours['gc'] * 1e3:8.1f} "
                        f"{peer['gc'] * 1e3:8.1f} {ours['gc'] / max(peer['gc'], 1e-9):6.2f}")
            print(row + f" {ours['tracked_of_1000']:>5}/1k")
            if "search_p50" in ours:
                line = f"{'':17} search, 10 nearest: p50 {ours['search_p50'] * 1e3:.2f} ms"
                if peer is not None:
                    line += (f", peer {peer['search_p50'] * 1e3:.2f} ms, ratio "
                             f"{ours['search_p50'] / max(peer['search_p50'], 1e-9):.2f}; same ids: "
                             f"{ours['found'] == peer['found']}")
                print(line)
            if peer is None:
                print(f"{'':17} the peer would need about {per_record['peer'] * n / 2**30:.1f} GB: not run")
            per_record = {"quarlo": ours["rss"] / n, "peer": (peer or {}).get("rss", per_record.get("peer", 0) * n) / n}

if __name__ == "__main__":
    main()
