"""RAG fusion and post-retrieval, and the orchestrator's provider fan-out.

Fusion and post-processing: 8 provider lists of 200 candidates each (about half the document ids shared between
lists, a few candidates without an id), reciprocal-rank fusion, then de-duplication by identity key, min-max score
scaling and a cut to the top 10.
  quarlo:  FusionEngine.fuse("rrf") then PostRetrievalPipeline.process (quarlo.rag.fusion, quarlo.rag.post): the
           ranking kernels of lib/rag/fusion.hpp over the records' fields read in place
  python:  the same steps in plain Python (dicts keyed by document id or id(), sorted with a key, a min/max pass),
           the best plain-Python form
Each call starts from candidate lists made just before it, as a retrieval hands them over (scores are rewritten in
place); each call is timed inside the running event loop, the sides take turns within every round and the collector
is off during a call (as timeit does). Both give the same candidates in the same order with the same scores.
Goal: quarlo at most 0.3x the Python time.

Fan-out: 100 scripted providers that each answer after 0.1 s of asyncio.sleep; RAGOrchestrator.query returns once
for all of them (the calls run together). Goal: under 0.2 s.
"""
import asyncio
import gc
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from _peers import candidate_lists  # noqa: E402
from rag_stand_ins import ModelStandIn, PromptStandIn, ScriptedLLM, ScriptedPlanning, ScriptedProvider, registry  # noqa: E402

from quarlo.interfaces.rag.adapter import RetrievalCandidate  # noqa: E402
from quarlo.rag.fusion import FusionEngine  # noqa: E402
from quarlo.rag.orchestrator import RAGOrchestrator  # noqa: E402
from quarlo.rag.post import PostRetrievalPipeline  # noqa: E402

LISTS = int(os.environ.get("BENCH_LISTS", "8"))
PER_LIST = int(os.environ.get("BENCH_PER_LIST", "200"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "30"))
TOP_K = 10


def make_lists(seed):
    return candidate_lists(RetrievalCandidate, seed, LISTS, PER_LIST, LISTS * PER_LIST // 2)


def python_fuse_post(lists, top_k, k=60):
    def key(c):
        return c.document_id if c.document_id else ("obj", id(c))

    scores, kept = {}, {}
    for items in lists.values():
        for rank, c in enumerate(items):
            kk = key(c)
            scores[kk] = scores.get(kk, 0.0) + 1.0 / (k + rank + 1)
            best = kept.get(kk)
            if best is None or c.score > best.score:
                kept[kk] = c
    fused = []
    for kk in sorted(scores, key=lambda x: scores[x], reverse=True):
        c = kept[kk]
        c.score = scores[kk]
        fused.append(c)
    seen = {}
    for c in fused:
        kk = key(c)
        if kk not in seen or c.score > seen[kk].score:
            seen[kk] = c
    deduped = list(seen.values())
    if len({c.source_id for c in deduped}) > 1:
        lo, hi = min(c.score for c in deduped), max(c.score for c in deduped)
        span = hi - lo
        for c in deduped:
            c.score = 0.5 if span == 0 else (c.score - lo) / span
    return deduped[:top_k]


def main():
    loop = asyncio.new_event_loop()
    engine, post = FusionEngine(), PostRetrievalPipeline()

    async def ours_async(lists):
        fused = await engine.fuse(lists, "rrf")
        return await post.process({"_fused": fused}, top_k=TOP_K)

    a, b = make_lists(1), make_lists(1)
    ours, theirs = loop.run_until_complete(ours_async(a)), python_fuse_post(b, TOP_K)
    assert [(c.content, c.source_id, c.document_id, c.score) for c in ours] == \
        [(c.content, c.source_id, c.document_id, c.score) for c in theirs]
    print(f"{LISTS} lists of {PER_LIST}: quarlo's fused, processed top {TOP_K} equals the plain-Python one")

    # Each call gets candidate lists made just before it, as a retrieval hands them over (scores are rewritten
    # in place, so lists are never reused); the sides take turns within every round, and the collector is
    # off while a call runs (as timeit does).
    samples = {"quarlo": [], "python": []}

    async def timed(name, lists):
        # Timed inside the running loop, as an application's own coroutine would call either.
        t0 = time.perf_counter()
        if name == "quarlo":
            await ours_async(lists)
        else:
            python_fuse_post(lists, TOP_K)
        return time.perf_counter() - t0

    for r in range(ROUNDS):
        for name in ("quarlo", "python"):
            lists = make_lists(1000 + r)
            gc.disable()
            samples[name].append(loop.run_until_complete(timed(name, lists)))
            gc.enable()
    times = {name: (min(v), statistics.median(v)) for name, v in samples.items()}
    for name, (best, median) in times.items():
        print(f"  {name:7s} best {best * 1e3:8.3f} ms   median {median * 1e3:8.3f} ms")
    ratio = times["quarlo"][1] / times["python"][1]
    print(f"fusion + post-processing: quarlo / python (median) = {ratio:.3f}  (goal <= 0.3)")

    providers = [ScriptedProvider(f"p{i}", [RetrievalCandidate(f"t{i}", 1.0, "k", f"d{i}")], delay=0.1)
                 for i in range(100)]
    orch = RAGOrchestrator(ScriptedPlanning([p.provider_id for p in providers]), registry(*providers),
                           PostRetrievalPipeline(), PromptStandIn(), ModelStandIn(["ok"]), ScriptedLLM())
    walls = []
    for _ in range(5):
        t0 = time.perf_counter()
        result = loop.run_until_complete(orch.query("q", top_k=100))
        walls.append(time.perf_counter() - t0)
        assert len(result.metadata["providers_used"]) == 100
    print(f"fan-out to 100 providers answering in 0.1 s: query returns in best {min(walls):.3f} s, "
          f"worst {max(walls):.3f} s  (goal < 0.2 s)")


if __name__ == "__main__":
    main()
