"""Loops over a list the caller hands over, at ITEMS items (1M by default): what reading each item held,
with the list's size read again after each step, costs the loop against the work itself.

  window      MemoryReadRepository.find_ordered_window(before=...) over a backend that answers ITEMS
              records, of which only EARLIER are older than `before`: the filter walks every record, a
              slice at a time, and sorts the few it keeps
  fusion      FusionEngine.fuse of ITEMS RetrievalCandidate records in LISTS lists ("rrf"): the
              candidates flattened, fused and their scores written back, in one step
  embeddings  OpenAICompatibleProvider.embed_many of ITEMS texts, answered by a replaced _request
              (off the loop) with one entry of a one-dimension vector each: the entries read and ordered
              by index, then the vectors converted a slice at a time

Each figure is the best and the median of ROUNDS rounds (the cases take turns, the first one changing from
round to round, as `alternate` in _peers.py does; BENCH_CASES picks some): the longest step the loop thread ran (one callback,
in thread CPU time, so load from other processes does not count) and the call's total wall time. Every
round checks the answer. Goal: no step past 2 ms in window's walk, and each case no slower than the same
loop over a copy of the list.
"""
import asyncio
import asyncio.events
import datetime as dt
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from quarlo.interfaces.rag.adapter import RetrievalCandidate  # noqa: E402
from quarlo.memory.repositories import MemoryReadRepository  # noqa: E402
from quarlo.providers.openai_compat import OpenAICompatibleProvider  # noqa: E402
from quarlo.rag.fusion import FusionEngine  # noqa: E402

ITEMS = int(os.environ.get("BENCH_ITEMS", "1000000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
CASES = os.environ.get("BENCH_CASES", "window,fusion,embeddings").split(",")
LISTS = 8
EARLIER = 1000


class Steps:
    """The longest callback the event loop runs, in thread CPU time."""

    def __init__(self):
        self.worst = 0.0
        run = asyncio.events.Handle._run

        def timed_run(handle):
            t0 = time.thread_time()
            run(handle)
            self.worst = max(self.worst, time.thread_time() - t0)

        asyncio.events.Handle._run = timed_run

    def take(self):
        worst, self.worst = self.worst, 0.0
        return worst


class Record:
    __slots__ = ("id", "created_at", "user_id")

    def __init__(self, i, created_at):
        self.id, self.created_at, self.user_id = f"r{i}", created_at, None


class Backend:
    """A store that answers every record of the tenant, unordered."""
    supports_ordered_query = False

    def __init__(self, records):
        self.records = records

    async def query(self, tenant=None, **_):
        return self.records


class Answering(OpenAICompatibleProvider):
    """The embeddings answer made once, handed back by a replaced _request."""

    def __init__(self, answer, **kwargs):
        super().__init__(**kwargs)
        self.answer = answer

    def _request(self, path, payload):
        return self.answer


def window_case(loop, steps):
    start = dt.datetime(2026, 1, 1)
    records = [Record(i, start + dt.timedelta(seconds=i)) for i in range(ITEMS)]
    random.Random(7).shuffle(records)
    before = start + dt.timedelta(seconds=EARLIER)
    repo = MemoryReadRepository(Backend(records))

    def run():
        got = loop.run_until_complete(repo.find_ordered_window(tenant="t", fetch_limit=None, before=before))
        assert len(got) == EARLIER and got[0].id == f"r{EARLIER - 1}", len(got)
    return run


def fusion_case(loop, steps):
    rng = random.Random(11)
    per = ITEMS // LISTS
    lists = {f"p{k}": [RetrievalCandidate("text", rng.random(), f"s{k}", f"d{(k * per + i) // 2}")
                       for i in range(per)] for k in range(LISTS)}
    engine = FusionEngine()

    def run():
        got = loop.run_until_complete(engine.fuse(lists, "rrf"))
        assert len(got) == per * LISTS // 2, len(got)
    return run


def embeddings_case(loop, steps):
    answer = {"data": [{"index": i, "embedding": [0.25]} for i in range(ITEMS)]}
    provider = Answering(answer, api_key="k", model="m", base_url="http://127.0.0.1:9/v1", embedding_model="e")
    texts = ["t"] * ITEMS

    def run():
        got = loop.run_until_complete(provider.embed_many(texts))
        assert len(got) == ITEMS and got[0] == [0.25]
    return run


def main():
    loop = asyncio.new_event_loop()
    steps = Steps()
    makers = {"window": window_case, "fusion": fusion_case, "embeddings": embeddings_case}
    cases = {name: makers[name](loop, steps) for name in CASES}
    names = list(cases)
    seen = {name: ([], []) for name in names}
    for r in range(ROUNDS):
        for name in names[r % len(names):] + names[:r % len(names)]:
            steps.take()
            t0 = time.perf_counter()
            cases[name]()
            took = time.perf_counter() - t0
            seen[name][0].append(steps.take() * 1000)
            seen[name][1].append(took * 1000)
    print(f"{ITEMS:,} items, {ROUNDS} rounds: best / median (ms)")
    for name in names:
        worst, total = seen[name]
        print(f"  {name:11s} longest step {min(worst):8.2f} / {statistics.median(worst):8.2f}   "
              f"total {min(total):8.1f} / {statistics.median(total):8.1f}")
    loop.close()


if __name__ == "__main__":
    main()
