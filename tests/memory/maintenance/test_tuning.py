import datetime as dt
import random

from subclass_walk import recording_class as recording

import pytest

from maintenance_support import make, put_all
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.tuning import ScoringPolicyTuner, TuningReport

F = FeedbackType
KEYS = ["entity_weight", "concept_weight", "keyword_weight", "recency_weight", "importance_weight"]


def python_candidates(seed, samples):
    rng = random.Random(seed)
    out = []
    for _ in range(samples):
        draws = [rng.random() for _ in KEYS]
        total = sum(draws) or 1.0
        out.append({k: round(d / total, 6) for k, d in zip(KEYS, draws)})
    return out


@pytest.mark.parametrize("seed", [42, 0, 7, -3, 2**40 + 5, 2**70 + 1])
def test_candidates_match_cpython_random(seed):
    t = ScoringPolicyTuner(None, None, None, samples=25, seed=seed)
    assert t._candidates() == python_candidates(seed, 25)
    assert t._candidates() == t._candidates()


def test_seed_changes_candidates_and_samples_count():
    a = ScoringPolicyTuner(None, None, None, samples=5, seed=1)._candidates()
    b = ScoringPolicyTuner(None, None, None, samples=5, seed=2)._candidates()
    assert a != b and len(a) == 5
    assert ScoringPolicyTuner(None, None, None, samples=0)._candidates() == []
    assert ScoringPolicyTuner(None, None, None, samples=-1)._candidates() == []


class CountingRepo(MemoryReadRepository):
    calls = None

    async def get_batch(self, ids, tenant=None):
        type(self).calls.append(list(ids))
        return await MemoryReadRepository.get_batch(self, ids, tenant)


@pytest.fixture
async def store():
    backend = InMemoryBackend()
    CountingRepo.calls = []
    # Each bad record is an hour newer than its good one, so where the query tells them apart by no
    # word, recency decides for the bad one, whatever the clock reads between two scorings.
    now = dt.datetime.now()
    for t in ("t1", "t2"):
        for u in ("u1", "u2"):
            await put_all(backend,
                          make(f"{u}-good", tenant=t, user_id=u, content="alpha pricing contract details",
                               created_at=now - dt.timedelta(hours=1)),
                          make(f"{u}-bad", tenant=t, user_id=u, content="weather report sunny", created_at=now))
    return backend


async def judge(backend, rid, kind, query, tenant="t1", n=[0]):
    n[0] += 1
    await backend.put_feedback(Feedback(id=f"f{n[0]}", result_id=rid, type=kind,
                                        metadata={} if query is None else {"query": query}), tenant)


async def test_no_feedback(store):
    report = await ScoringPolicyTuner(CountingRepo(store), store, store).tune("t1")
    assert CountingRepo.calls == []
    assert report == TuningReport("t1", 0, 0.0, 0.0, False, None,
                                  "insufficient evidence: 0 labeled pairs < min_pairs 10")
    assert report.to_dict() == {"tenant": "t1", "evaluated_pairs": 0, "baseline_accuracy": 0.0,
                                "best_accuracy": 0.0, "adopted": False, "weights": None,
                                "reason": "insufficient evidence: 0 labeled pairs < min_pairs 10"}


async def test_pairs_from_feedback(store):
    await judge(store, "u1-good", F.RELEVANT, "alpha pricing")
    await judge(store, "u2-good", F.PARTIALLY_RELEVANT, "alpha pricing")
    await judge(store, "u1-bad", F.NOT_RELEVANT, "alpha pricing")
    await judge(store, "u2-bad", F.OUTDATED, "alpha pricing")
    await judge(store, "u1-good", F.RELEVANT, 5)
    await judge(store, "u1-bad", F.INCORRECT, "5")
    await judge(store, "u1-good", F.RELEVANT, "only positives")
    await judge(store, "u1-bad", F.NOT_RELEVANT, None)
    await judge(store, "gone", F.RELEVANT, "alpha pricing")
    await judge(store, "u1-good", F.RELEVANT, "other tenant", tenant="t2")
    await judge(store, "u1-bad", F.NOT_RELEVANT, "other tenant", tenant="t2")
    tuner = ScoringPolicyTuner(CountingRepo(store), store, store, min_pairs=5, samples=3)
    pairs = await tuner._build_pairs("t1")
    assert [(p[0].query, p[1].id, p[2].id) for p in pairs] == [
        ("alpha pricing", "u1-good", "u1-bad"), ("alpha pricing", "u1-good", "u2-bad"),
        ("alpha pricing", "u2-good", "u1-bad"), ("alpha pricing", "u2-good", "u2-bad"),
        ("5", "u1-good", "u1-bad")]
    assert pairs[0][0] is pairs[3][0]
    assert CountingRepo.calls == [["gone", "u1-bad", "u1-good", "u2-bad", "u2-good"], ["u1-bad", "u1-good"],
                                  ["u1-good"]]
    assert all(p[1].tenant == "t1" for p in pairs)
    # The "5" pair shares no words with either record: the newer bad record wins on recency.
    assert ScoringPolicyTuner._accuracy(await tuner._incumbent("t1"), pairs) == pytest.approx(0.8)


async def seed_pairs(store, n):
    for i in range(n):
        await judge(store, "u1-good", F.RELEVANT, f"alpha pricing {i}")
        await judge(store, "u1-bad", F.NOT_RELEVANT, f"alpha pricing {i}")


async def test_incumbent_holds(store):
    await seed_pairs(store, 10)  # exactly min_pairs: the search runs
    report = await ScoringPolicyTuner(CountingRepo(store), store, store, samples=4, margin=0.5).tune("t1")
    assert report.adopted is False and report.weights is None and report.evaluated_pairs == 10
    assert report.reason == "incumbent holds: best 1.000 < baseline 1.000 + margin 0.5"
    assert await store.get_scoring_policy("t1") is None


async def test_adoption_writes_back_and_becomes_incumbent(store):
    await seed_pairs(store, 3)
    await store.put_scoring_policy("t1", {"keyword_weight": 1.0, "embedding_weight": 0.0})
    tuner = ScoringPolicyTuner(CountingRepo(store), store, store, min_pairs=3, samples=0, margin=0.0)
    report = await tuner.tune("t1")
    assert report.adopted and report.reason == "adopted"
    assert report.weights == {"keyword_weight": 1.0, "embedding_weight": 0.0}
    assert await store.get_scoring_policy("t1") == report.weights
    assert await store.get_scoring_policy("t2") is None
    empty = InMemoryBackend()
    await empty.put_scoring_policy("t1", {})
    assert await ScoringPolicyTuner(None, None, empty)._incumbent("t1") == dict(zip(KEYS, [0.3, 0.4, 0.2, 0.1, 0.2]))


class ReadOnlyPolicies:
    supports_policy_persistence = False

    def __init__(self, backend):
        self.backend = backend

    async def list_feedback(self, **kw):
        return await self.backend.list_feedback(**kw)


class Spy(ScoringPolicyTuner):
    drawn = 0

    def _candidates(self):
        type(self).drawn += 1
        return super()._candidates()


async def test_store_that_cannot_persist_is_refused_before_search(store):
    await seed_pairs(store, 3)
    tuner = Spy(CountingRepo(store), store, ReadOnlyPolicies(store), min_pairs=1, samples=50)
    with pytest.raises(ValueError, match="cannot persist scoring policies"):
        await tuner.tune("t1")
    assert Spy.drawn == 0
    # With too little evidence the run still reports.
    report = await Spy(CountingRepo(store), store, ReadOnlyPolicies(store)).tune("t1")
    assert report.reason == "insufficient evidence: 3 labeled pairs < min_pairs 10"


def test_accuracy_counts_ties_as_wrong():
    from quarlo.memory.planner import MemoryRulePlanner
    plan = MemoryRulePlanner().plan("zzz")
    r = make("same", content="nothing in common")
    no_recency = dict(zip(KEYS, [0.0, 0.0, 1.0, 0.0, 0.0]))
    assert ScoringPolicyTuner._accuracy(no_recency, [(plan, r, r)]) == 0.0
    assert ScoringPolicyTuner._accuracy({}, []) == 0.0


class Forwarding:
    """A stand-in with only the named operations (and the capability), forwarding to `inner`."""

    supports_policy_persistence = True

    def __init__(self, inner, *names):
        self.calls = []
        for name in names:
            setattr(self, name, self._forward(inner, name))

    def _forward(self, inner, name):
        async def call(*args, **kwargs):
            self.calls.append(name)
            return await getattr(inner, name)(*args, **kwargs)

        return call


POLICY_OPS = ("list_feedback", "get_scoring_policy", "put_scoring_policy")


@pytest.mark.parametrize("form", ["subclass", "stand-in"])
async def test_tune_calls_each_collaborators_own_operations(store, form, clock):
    await seed_pairs(store, 3)
    await store.put_scoring_policy("t1", {"keyword_weight": 1.0})
    expected = await ScoringPolicyTuner(MemoryReadRepository(store), store, store, min_pairs=3, samples=5,
                                        margin=0.0).tune("t1")
    await store.put_scoring_policy("t1", {"keyword_weight": 1.0})  # the incumbent again
    if form == "subclass":
        backend = recording(InMemoryBackend, *POLICY_OPS)()
        backend.calls = []
        for key, record in store._store.items():
            await backend.put(record)
        for tenant, feedback in store._feedback:
            await backend.put_feedback(feedback, tenant)
        await backend.put_scoring_policy("t1", {"keyword_weight": 1.0})
        backend.calls = []
        repo = recording(MemoryReadRepository, "get_batch")(backend)
        repo.calls = []
        source = policies = backend
    else:
        repo = Forwarding(MemoryReadRepository(store), "get_batch")
        source = Forwarding(store, "list_feedback")
        policies = Forwarding(store, "get_scoring_policy", "put_scoring_policy")
    report = await ScoringPolicyTuner(repo, source, policies, min_pairs=3, samples=5, margin=0.0).tune("t1")
    assert report == expected and report.adopted
    called = set(repo.calls) | set(source.calls) | set(policies.calls)
    assert called == {"get_batch", *POLICY_OPS}
    assert await policies.get_scoring_policy("t1") == report.weights
