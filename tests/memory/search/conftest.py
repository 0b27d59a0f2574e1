import datetime as dt

import pytest

from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.types import MemoryType

NOW = dt.datetime.now().replace(microsecond=0)
WORDS = ("cat", "dog", "fish", "bird", "tree", "rain")


class WordEmbedder:
    """Deterministic embedder: one dimension per word of WORDS, counting occurrences."""

    dimension = len(WORDS)

    def __init__(self, fitted=True):
        self.needs_corpus_fit = not fitted
        self.is_fitted = fitted
        self.calls = 0

    async def embed(self, text):
        self.calls += 1
        words = text.lower().split()
        return [float(words.count(w)) for w in WORDS]


def vec(text):
    words = text.lower().split()
    return [float(words.count(w)) for w in WORDS]


def make_record(id, content, tenant="t1", user="u1", minutes_ago=0, embed=True, **fields):
    created = NOW - dt.timedelta(minutes=minutes_ago)
    fields.setdefault("memory_type", MemoryType.FACT)
    return MemoryRecord(id=id, content=content, tenant=tenant, user_id=user, created_at=created, updated_at=created,
                        version=1, metadata={}, embedding=vec(content) if embed else None, **fields)


def plan(query="", strategy=StrategyType.KEYWORD, **kw):
    return MemoryPlan(strategy=strategy, query=query, **kw)


def policy(tenant="t1", user=None):
    return MemoryPolicy.for_tenant(tenant, user=user)


CORPUS = [
    ("a", "the cat sat on the mat", 50),
    ("b", "a dog chased the cat", 40),
    ("c", "fish swim in the rain", 30),
    ("d", "bird in a tree", 20),
    ("e", "cat and dog and fish", 10),
]


@pytest.fixture(params=["memory", "sqlite"])
async def store(request, tmp_path):
    backend = InMemoryBackend() if request.param == "memory" else SQLiteBackend(tmp_path / "memory.db")
    # Two tenants with two users each and the same ids in both: nothing may cross.
    for tenant in ("t1", "t2"):
        for i, (rid, content, age) in enumerate(CORPUS):
            user = "u1" if i % 2 == 0 else "u2"
            text = content if tenant == "t1" else content.replace("cat", "tree")
            await backend.put(make_record(rid, text, tenant=tenant, user=user, minutes_ago=age))
    yield backend
    if request.param == "sqlite":
        backend.close()


@pytest.fixture
def repo(store):
    return MemoryReadRepository(store)


class FakeRepo:
    """A repository recording its calls; `semantic` is what search_semantic answers."""

    def __init__(self, records, semantic=None, candidates=False):
        self.records = list(records)
        self.semantic = semantic
        self.calls = []
        if candidates:
            self.find_candidates = self._find_candidates

    async def find(self, plan, policy):
        self.calls.append("find")
        return list(self.records)

    async def search_semantic(self, embedding, plan, policy):
        self.calls.append("search_semantic")
        return None if self.semantic is None else list(self.semantic)

    async def _find_candidates(self, plan, policy):
        self.calls.append("find_candidates")
        return list(self.records)
