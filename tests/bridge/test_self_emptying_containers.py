"""A list or dict that its own item empties, shrinks or grows while the package reads it: from the
item's __str__ or __repr__ (the JSON writers, a log line, a cache key), its __float__ (a vector). The
package holds what it reads and reads a list's size again after each call that can run Python
code, so such a container gives what the package read, or an ordinary error, and never a crash.
Each case runs in a child process: a read of freed memory would end it with SIGSEGV."""
import pytest

from package_copy import run_child

# The item of every case: what it is asked for, it first does to its container (and then allocates,
# so that freed memory is reused at once and a stale read shows), then answers.
PRELUDE = r'''
import asyncio, json, os, sys, tempfile

box = []

def fight(mode):
    if not box:
        return
    c = box[0]
    if mode == "empty":
        c.clear()
    elif mode == "shrink":
        if isinstance(c, dict):
            for k in list(c)[len(c) // 2:]:
                del c[k]
        else:
            del c[len(c) // 2:]
    elif len(c) < 4096:
        if isinstance(c, dict):
            c.update((("g%d" % (len(c) + i)), 0.25) for i in range(64))
        else:
            c.extend([0.25] * 64)
    [bytearray(64) for _ in range(400)]

class Fighter:
    def __init__(self, mode):
        self.mode = mode
    def __str__(self):
        fight(self.mode); return "f"
    __repr__ = __str__
    def __float__(self):
        fight(self.mode); return 0.5

def hostile_list(mode, n=8):
    v = [Fighter(mode) for _ in range(n)]
    box[:] = [v]
    return v

def hostile_dict(mode, n=200):
    d = {"k%d" % i: Fighter(mode) for i in range(n)}
    box[:] = [d]
    return d

mode = sys.argv[1]
'''

CASES = {
    "json-log-list": r'''
from quarlo.logging import Logger, configure_json_logging
configure_json_logging("INFO")
Logger("x").info("ev", k=hostile_list(mode))
print("done")
''',
    "json-log-dict": r'''
from quarlo.logging import Logger, configure_json_logging
configure_json_logging("INFO")
Logger("x").info("ev", k=hostile_dict(mode))
print("done")
''',
    "cache-key": r'''
from quarlo.providers import CachingProvider, LLMProvider

class Inner(LLMProvider):
    async def complete(self, prompt, **kw):
        return "ok"

    async def stream(self, prompt, **kw):
        yield "ok"

    async def embed(self, text):
        return [0.0]

print(asyncio.run(CachingProvider(Inner()).complete(hostile_list(mode))))
''',
    "transition-hook": r'''
from quarlo.core.engine import Engine
from quarlo.logging import configure_json_logging
configure_json_logging("INFO")
try:
    asyncio.run(Engine()._transition_hook(hostile_list(mode), hostile_dict(mode)))
except Exception as error:  # an ordinary refusal is sound; only a crash is not
    print(type(error).__name__)
print("done")
''',
    "vector-search": r'''
from quarlo.runtime.knowledge import InMemoryVectorStore

async def main():
    s = InMemoryVectorStore()
    await s.store("a", [1.0] * 8, {"key": "a"})
    print([(k, round(score, 9)) for k, score in await s.search(hostile_list(mode), 3)])

asyncio.run(main())
''',
    "vector-store": r'''
from quarlo.runtime.knowledge import InMemoryVectorStore
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk

async def main():
    s = InMemoryVectorStore()
    v = hostile_list(mode)
    await s.store("a", v, KnowledgeChunk(id="a", content="c", source_id="s", source_title="T", chunk_index=0, score=0.0,
                                            embedding=[0.5] * 8))
    print([(k, round(score, 9)) for k, score in await s.search([1.0] * 8, 3)])

asyncio.run(main())
''',
    "sqlite-search": r'''
from quarlo.memory.backend.sqlite import SQLiteBackend

async def main():
    path = os.path.join(tempfile.mkdtemp(), "m.db")
    print(await SQLiteBackend(path).search(hostile_list(mode), tenant="t"))

asyncio.run(main())
''',
    "ordered-window": r'''
import datetime as dt
from quarlo.memory.repositories import MemoryReadRepository

class Stamped:
    def __init__(self, i):
        self.id, self.user_id = "r%d" % i, None
    @property
    def created_at(self):
        fight(mode); return dt.datetime(2026, 1, 1)

class Backend:
    supports_ordered_query = False
    async def query(self, tenant=None, **_):
        return records

records = [Stamped(i) for i in range(64)]
box[:] = [records]
try:
    got = asyncio.run(MemoryReadRepository(Backend()).find_ordered_window(tenant="t", before=dt.datetime(2027, 1, 1)))
    print(sorted(r.id for r in got)[:1])
except Exception as error:
    print(type(error).__name__)
print("done")
''',
    # Records read in place first, then a stand-in read by attribute that empties the records' list, or
    # records whose source ids compare by a user's __eq__ that does: the records read so far are held.
    "fusion": r'''
from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import PostRetrievalPipeline

class StandIn:
    def __init__(self, i):
        self.content, self.score, self.source_id, self._doc = "c", 0.5, "s", "h%d" % i
    @property
    def document_id(self):
        fight(mode); return self._doc

class Source:
    def __hash__(self):
        return 1
    def __eq__(self, other):
        fight(mode); return False

def records(source=lambda i: "s"):
    made = [RetrievalCandidate("c", 0.001 * i, source(i), "d%d" % i) for i in range(300)]
    box[:] = [made]
    return made

fused = asyncio.run(FusionEngine().fuse({"a": records(), "b": [StandIn(i) for i in range(8)]}, "rrf"))
kept = asyncio.run(PostRetrievalPipeline().process({"a": records(), "b": [StandIn(i) for i in range(8)]}, top_k=400))
scaled = asyncio.run(PostRetrievalPipeline().process({"a": records(lambda i: Source())}, top_k=400))
print(len(fused), len(kept), len(scaled), sorted(c.document_id for c in fused)[0])
''',
    # A replaced _request's answer whose entries look "index" up past a key of the user's.
    "embeddings": r'''
from quarlo.providers.openai_compat import OpenAICompatibleProvider

class Clash:
    def __hash__(self):
        return hash("index")
    def __eq__(self, other):
        fight(mode); return False

class Answering(OpenAICompatibleProvider):
    def _request(self, path, payload):
        entries = [{Clash(): 0, "index": i, "embedding": [0.5]} for i in range(len(payload["input"]))]
        box[:] = [entries]
        return {"data": entries}

p = Answering(api_key="k", model="m", base_url="http://127.0.0.1:9/v1", embedding_model="e")
try:
    print(len(asyncio.run(p.embed_many(["t"] * 64))))
except (TypeError, ValueError) as error:  # the list as it became: too short, or not entries
    print(str(error)[:40])
print("done")
''',
    "cookies": r'''
from quarlo.infrastructure.web.fetcher import WebFetcher
try:
    asyncio.run(WebFetcher(timeout=5).fetch("http://127.0.0.1:9/", cookies=hostile_dict(mode)))
except Exception as error:  # nothing listens there: an ordinary error once the cookies are read
    print(type(error).__name__)
print("done")
''',
}

# What each case prints last: the call went through (a vector read as its items were when the read
# began), or was refused by an ordinary error.
EXPECTED = {"json-log-list": "done", "json-log-dict": "done", "cache-key": "ok", "transition-hook": "done",
            "vector-search": "[('a', 1.0)]", "vector-store": "[('a', 1.0)]", "sqlite-search": "[]",
            "ordered-window": "done", "fusion": "308 308 300 d0", "embeddings": "done",
            "cookies": "done"}


@pytest.mark.parametrize("mode", ["empty", "shrink", "grow"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_container_its_own_item_changes_is_read_as_it_was(case, mode):
    out = run_child(PRELUDE + CASES[case], mode)
    assert out.strip().splitlines()[-1] == EXPECTED[case], out
