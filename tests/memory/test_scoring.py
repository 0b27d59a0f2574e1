"""Memory scoring: policy, entry times, keyword / entity / concept / recency signals, composite score."""
import asyncio
import copy
import gc
import inspect
import math
import os
import pickle
import sys
import threading
import weakref
from datetime import date, datetime, timedelta, timezone
from types import SimpleNamespace as NS

import pytest

from quarlo.memory import scoring as S
from quarlo.memory.candidate import ScoringCandidate
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import ScoreBreakdown
from quarlo.memory.types import MemoryType

CATS = ["The cat sat", "the dog", "A cat and a cat"]


def rec(id, content, memory_type=MemoryType.FACT, created_at=None, importance=0.0):
    now = created_at if created_at is not None else datetime.now()
    return MemoryRecord(id, content, memory_type, "t1", 1, {}, now, now, importance_score=importance)


def plan(query="", entities=(), concepts=()):
    return MemoryPlan(StrategyType.KEYWORD, query, entities=list(entities), concepts=list(concepts))


# --- policy ------------------------------------------------------------------------------------------

def test_policy_defaults_and_from_config():
    d = S.ScoringPolicy.default()
    assert (d.entity_weight, d.concept_weight, d.keyword_weight, d.recency_weight, d.embedding_weight,
            d.importance_weight) == (0.3, 0.4, 0.2, 0.1, 0.0, 0.2)
    assert S.ScoringPolicy.from_config() == d == S.ScoringPolicy.from_config({}) == S.ScoringPolicy.from_config(None)
    assert S.ScoringPolicy.from_config({"other": 9}) == d
    p = S.ScoringPolicy.from_config({"keyword_weight": 0.5})
    assert [p.entity_weight, p.concept_weight, p.keyword_weight, p.recency_weight, p.embedding_weight,
            p.importance_weight] == [0.3, 0.4, 0.5, 0.1, 0.0, 0.2]
    assert S.ScoringPolicy.from_config({"entity_weight": 2.0, "concept_weight": -1.0}).concept_weight == -1.0
    assert S.ScoringPolicy(0.1, 0.2) == S.ScoringPolicy(entity_weight=0.1, concept_weight=0.2)
    assert str(inspect.signature(S.ScoringPolicy.from_config)) == "(config=None)"


# --- _timestamp --------------------------------------------------------------------------------------

@pytest.mark.parametrize("entry, expected", [
    (NS(created_at=datetime(2024, 1, 2, 3), timestamp=datetime(2020, 1, 1)), datetime(2024, 1, 2, 3)),
    (NS(created_at="", timestamp="2023-05-06"), datetime(2023, 5, 6)),
    (NS(timestamp="2023-05-06T07:08:09.5+02:00"),
     datetime(2023, 5, 6, 7, 8, 9, 500000, tzinfo=timezone(timedelta(hours=2)))),
    (NS(timestamp="2023-05-06T07:08:09Z"), datetime(2023, 5, 6, 7, 8, 9, tzinfo=timezone.utc)),
    (NS(created_at="yesterday"), datetime.min),
    (NS(), datetime.min),
    (NS(created_at=1700000000), datetime.min),
    (NS(created_at=date(2024, 1, 1)), datetime.min),
])
def test_timestamp_rule(entry, expected):
    got = S._timestamp(entry)
    assert got == expected and got.tzinfo == expected.tzinfo


# --- keyword -----------------------------------------------------------------------------------------

def cats(bm25=False):
    k = S.KeywordScorer(bm25)
    entries = [rec(f"m{i}", c) for i, c in enumerate(CATS)]
    k.fit(entries)
    return k, entries


class ThreadWatch:
    """The thread ids of this process seen while the block runs (polled from another thread)."""

    def __enter__(self):
        self.seen, self._stop = set(), threading.Event()
        self._poller = threading.Thread(target=self._poll)
        self._poller.start()
        return self

    def _poll(self):
        while not self._stop.is_set():
            self.seen.update(os.listdir("/proc/self/task"))

    def __exit__(self, *exc):
        self._stop.set()
        self._poller.join()
        self.seen.discard(str(self._poller.native_id))


def test_large_fits_share_pooled_threads_and_start_none_of_their_own():
    # Lists past the size that tokenises in parts: the parts run on the process's pooled helper
    # threads, so no fit starts a thread of its own, and the statistics are those of one pass.
    entries = [rec(f"m{i}", f"note {i % 97} about topic{i % 13}") for i in range(20000)]
    k = S.KeywordScorer()
    k.fit(entries)
    before = set(os.listdir("/proc/self/task"))
    with ThreadWatch() as watch:
        for _ in range(5):
            k.fit(entries)
    assert watch.seen <= before
    assert k._idf["note"] == pytest.approx(math.log(1 + 0.5 / 20000.5)) and k._avgdl == pytest.approx(4.0)


def test_keyword_fit_statistics():
    k, _ = cats()
    assert k._idf["cat"] == pytest.approx(math.log(1.6)) and k._idf["the"] == pytest.approx(math.log(1.6))
    for t in ("sat", "dog", "and", "a"):
        assert k._idf[t] == pytest.approx(math.log(8 / 3))
    assert k._max_idf == pytest.approx(math.log(8 / 3)) and k._avgdl == pytest.approx(10 / 3)
    assert S.KeywordScorer()._idf is None


@pytest.mark.parametrize("bm25, expected", [(False, [0.4894, 0.2447, 0.2447]), (True, [0.2050, 0.1194, 0.1205])])
def test_keyword_scores_worked_example(bm25, expected):
    k, entries = cats(bm25)
    p = plan("cat cat the bird")
    assert [k.score(p, e) for e in entries] == pytest.approx(expected, abs=1e-4)
    assert k._plan_query_tokens(p) == ["cat", "the", "bird"]
    query, weights, denom = k._weights_cache
    assert query == "cat cat the bird" and list(weights) == ["cat", "the", "bird"]
    assert denom == pytest.approx(1.9208, abs=1e-4) and weights["bird"] == pytest.approx(k._max_idf)
    # An entry without id scores the same; a changed content is scored on its current text.
    assert k.score(p, NS(id=None, content="The cat sat")) == pytest.approx(expected[0], abs=1e-4)
    entries[1].content = "The cat sat"
    assert k.score(p, entries[1]) == pytest.approx(expected[0], abs=1e-4)
    k.fit([rec("x", "bird")])  # a new fit drops the weights but keeps the query tokens
    assert k._weights_cache is None and k._query_text == "cat cat the bird"


def test_keyword_unfitted_empty_queries_and_refit():
    k = S.KeywordScorer()
    assert k.score(plan("alpha beta alpha"), NS(id="x", content="Alpha, gamma!")) == 0.5
    for q in ("", "?!"):
        assert k.score(plan(q), NS(id="x", content="anything")) == 0.0
    k.fit([])
    assert k._avgdl == 1.0
    assert k.score(plan("alpha beta"), NS(id="x", content="alpha")) == 0.5
    k.fit([NS(id="a", content="alpha"), NS(id="b", content="beta beta")])
    first = k.score(plan("alpha"), NS(id="a", content="alpha"))
    k.fit([NS(id="a", content="alpha"), NS(id="b", content="alpha"), NS(id="c", content="gamma")])
    assert k.score(plan("alpha"), NS(id="a", content="alpha")) == first == 1.0  # weights recomputed, full match
    bm = S.KeywordScorer(bm25=True)
    bm.fit([NS(id="a", content="..."), NS(id="b", content="x y")])
    assert bm.score(plan("x"), NS(id="a", content="...")) == 0.0


def test_keyword_fit_failure_leaves_scorer_unchanged():
    k, entries = cats()
    before = k._idf
    with pytest.raises(AttributeError):
        k.fit([entries[0], object()])
    assert k._idf == before


# --- entity, concept, recency ------------------------------------------------------------------------

def test_entity_and_concept_substring_shares():
    e, c = S.EntityScorer(), S.ConceptScorer()
    entry = NS(content="Alice moved to PARISIAN suburbs")
    assert e.score(plan(), entry) == 0.0 and c.score(plan(), entry) == 0.0
    assert e.score(plan(entities=["alice", "Bob"]), entry) == 0.5
    assert e.score(plan(entities=["paris"]), entry) == 1.0  # inside a longer word
    assert c.score(plan(concepts=["move", "move"]), entry) == 1.0
    assert c.score(plan(concepts=["x", "x"]), entry) == 0.0
    assert c.score(plan(concepts=["move", "move", "zzz"]), entry) == pytest.approx(2 / 3)


@pytest.mark.parametrize("age_days, h, expected", [
    (0, None, 1.0), (365, None, math.exp(-1)), (730, None, math.exp(-2)), (30, 90, math.exp(-30 / 90)),
    (-5, None, 1.0),
])
def test_recency_decay(age_days, h, expected):
    r = S.RecencyScorer()
    entry = NS(created_at=datetime.now() - timedelta(days=age_days))
    assert r.score(None, entry, h) == pytest.approx(expected, abs=1e-4)


@pytest.mark.parametrize("entry", [NS(), NS(created_at="not a date"), NS(created_at=datetime.min),
                                   NS(created_at=datetime.min.replace(tzinfo=timezone(timedelta(hours=5))))])
def test_recency_without_usable_time_is_half(entry):
    assert S.RecencyScorer().score(None, entry) == 0.5


ZONES = [timezone.utc, timezone(timedelta(hours=5)), timezone(timedelta(hours=-9, minutes=-30))]


@pytest.mark.parametrize("host_zone", ["UTC0", "QST-07", "EST5EDT,M3.2.0,M11.1.0"], indirect=True)
@pytest.mark.parametrize("zone", ZONES, ids=["utc", "+05:00", "-09:30"])
@pytest.mark.parametrize("age_days", [0, 30, 400])
def test_one_instant_has_one_recency_whether_stored_with_its_zone_or_as_local_time(clock, host_zone, zone, age_days):
    instant = datetime.fromtimestamp(clock.wall(), zone) - timedelta(days=age_days)
    local = instant.astimezone().replace(tzinfo=None)
    r = S.RecencyScorer()
    for h in (None, 90):
        expected = math.exp(-age_days / (h or 365))
        forms = [instant, instant.isoformat(), local, local.isoformat()]
        assert [r.score(None, NS(created_at=t), h) for t in forms] == pytest.approx([expected] * 4, abs=1e-9)
    # The composite scorer reads the same age: one total for both forms.
    c = S.CompositeScorer()
    totals = {c.score(plan("x"), Entry(created_at=t, memory_type=MemoryType.FACT))[0] for t in (instant, local)}
    assert len(totals) == 1


def test_recency_refuses_a_non_positive_time_constant():
    with pytest.raises(ValueError, match="positive"):
        S.RecencyScorer(0)
    with pytest.raises(ValueError, match="-2"):
        S.RecencyScorer().score(None, NS(created_at=datetime.now()), -2)
    assert S.RecencyScorer().score(None, NS(created_at=datetime.now()), "soon") == 0.5


# --- composite ---------------------------------------------------------------------------------------

class Entry:
    def __init__(self, content="zzz", created_at=None, importance=0.0, memory_type=None, id="e"):
        self.id, self.content, self.importance_score = id, content, importance
        self.created_at = created_at if created_at is not None else datetime.now()
        if memory_type is not None:
            self.memory_type = memory_type


KEYS = ["entity", "concept", "keyword", "recency", "importance", "retrieval_boost"]


def test_composite_formula_and_breakdown():
    c = S.CompositeScorer()
    total, b = c.score(plan("nothing", entities=["alpha", "beta"]), Entry("alpha here"))
    assert isinstance(b, ScoreBreakdown)
    assert total == pytest.approx(0.2, abs=1e-4) and b.total == total
    assert (b.entity, b.concept, b.keyword, b.embedding, b.llm) == (0.5, 0.0, 0.0, 0.0, 0.0)
    assert list(b.weights) == KEYS and b.weights["retrieval_boost"] == 1.0
    boosted, _ = c.score(plan("nothing", entities=["alpha", "beta"]),
                         Entry("alpha here", memory_type=MemoryType.SUMMARY))  # boost 1.1
    assert boosted == pytest.approx(0.22, abs=1e-4)
    # Nothing matched, no usable time: recency 0.5, total (0.8 * 0.05).
    t, b = c.score(plan("x"), Entry(created_at="???"))
    assert b.recency == 0.5 and t == pytest.approx(0.04)
    t, _ = c.score(plan("x"), Entry(created_at="???", importance=0.5))
    assert t == pytest.approx(0.04 + 0.1)


def test_composite_clamps_and_weight_extremes():
    full = plan("alpha", entities=["alpha"], concepts=["alpha"])
    entry = Entry("alpha", importance=1.0, memory_type=MemoryType.PREFERENCE)  # boost 1.3
    c = S.CompositeScorer()
    c.fit(full, [entry])
    total, b = c.score(full, entry)
    assert total == 1.0 and b.total == 1.0
    only_importance = S.CompositeScorer(S.ScoringPolicy(importance_weight=1.0))
    assert only_importance.score(plan("q"), Entry(importance=0.5, memory_type=MemoryType.FACT))[0] == pytest.approx(0.6)
    negative = S.CompositeScorer(S.ScoringPolicy(-1, -1, -1, -1, 0, 0))
    assert negative.score(full, entry)[0] == 0.0
    a = S.CompositeScorer(S.ScoringPolicy(embedding_weight=0.0)).score(full, Entry("alpha", id="z"))
    b2 = S.CompositeScorer(S.ScoringPolicy(embedding_weight=0.9)).score(full, Entry("alpha", id="z"))
    assert a[0] == pytest.approx(b2[0]) and a[1].weights == b2[1].weights


def test_composite_uses_the_type_half_life_and_default_profile():
    c = S.CompositeScorer()
    old = datetime.now() - timedelta(days=90)
    _, b = c.score(plan("q"), Entry(created_at=old))  # no memory_type: 90-day constant
    assert b.recency == pytest.approx(math.exp(-1), abs=1e-4) and b.weights["retrieval_boost"] == 1.0
    _, b = c.score(plan("q"), Entry(created_at=old, memory_type=MemoryType.FACT))  # 365 days
    assert b.recency == pytest.approx(math.exp(-90 / 365), abs=1e-4)
    cand = ScoringCandidate(id="c", content="q", type=MemoryType.WORKING, created_at=datetime.now(),
                            importance_score=0.0, hydrate=None)
    assert c.score(plan("q"), cand)[1].keyword == 1.0


def test_composite_bad_weight_type_fails_when_scoring():
    c = S.CompositeScorer(S.ScoringPolicy.from_config({"keyword_weight": "high"}))
    with pytest.raises(TypeError):
        c.score(plan("q"), Entry())


def test_score_many_matches_score():
    entries = [rec(f"m{i}", c, importance=0.1 * i) for i, c in enumerate(CATS)]
    p = plan("cat the", entities=["cat"], concepts=["dog"])
    c = S.CompositeScorer()
    c.fit(p, entries)
    many = c.score_many(p, entries)
    one = [c.score(p, e) for e in entries]
    assert [t for t, _ in many] == pytest.approx([t for t, _ in one], abs=1e-6)
    assert [b.keyword for _, b in many] == [b.keyword for _, b in one]


def _as_constructed(b):
    """The breakdown the constructor makes from the same values (weights given as a dict)."""
    return ScoreBreakdown(b.entity, b.concept, b.keyword, b.recency, b.embedding, b.llm, b.total, dict(b.weights))


@pytest.fixture
def scored():
    entries = [rec(f"m{i}", c, importance=0.1 * i) for i, c in enumerate(CATS)]
    p = plan("cat the", entities=["cat"])
    c = S.CompositeScorer(S.ScoringPolicy(keyword_weight=0.25))
    c.fit(p, entries)
    return c.score_many(p, entries) + [c.score(p, entries[0])]


@pytest.mark.parametrize("form", [
    lambda b: b, copy.copy, copy.deepcopy, lambda b: pickle.loads(pickle.dumps(b)),
], ids=["itself", "copy", "deepcopy", "pickle"])
def test_scored_breakdowns_read_as_the_constructor_makes_them(scored, form):
    for total, b in scored:
        made = form(b)
        assert gc.is_tracked(b) is False  # copying reads the weights without making them
        twin = _as_constructed(b)
        assert made == twin and repr(made) == repr(twin) and made.total is not None and made.total == total
        assert list(made.weights) == KEYS and made.weights["keyword"] == 0.25
        assert made.weights is made.weights  # made once, then kept


def test_scored_breakdowns_stay_out_of_the_collector_until_they_hold_a_container(scored):
    (_, first), (_, second), (_, third) = scored[:3]
    assert not any(gc.is_tracked(b) for _, b in scored)
    assert all(gc.is_tracked(pair) for pair in scored)  # a breakdown may change: its tuple stays seen
    first.weights["extra"] = 1.0
    assert gc.is_tracked(first)
    second.entity = [second]
    assert gc.is_tracked(second)
    # A cycle through the weights is collected.
    marker = Entry("marker")
    third.weights.update(self=third, marker=marker)
    alive = weakref.ref(marker)
    del marker, third, scored[2]
    gc.collect()
    assert alive() is None


class Peeking(Entry):
    """An entry that, when its content is read, counts the pairs of this scorer the collector sees."""

    def __init__(self, *args, seen, **kwargs):
        self.seen = seen
        super().__init__(*args, **kwargs)

    @property
    def content(self):
        self.seen.append(sum(1 for o in gc.get_objects()
                             if type(o) is tuple and len(o) == 2 and type(o[1]) is ScoreBreakdown))
        return self._content

    @content.setter
    def content(self, value):
        self._content = value


def test_score_many_hands_its_pairs_to_the_collector_when_it_returns():
    """Pairs made for a long list stay out of the collector's generations until the list is handed
    out, so that they do not reach the old generation (and bring on full collections) meanwhile;
    the returned pairs are tracked and read as score() makes them."""
    gc.collect()
    seen = []
    entries = [Entry(f"cat {i}", id=f"e{i}") for i in range(3000)] + [Peeking("the cat", seen=seen)]
    p = plan("cat")
    c = S.CompositeScorer()
    c.fit(p, entries[:-1])
    many = c.score_many(p, entries)
    assert seen and seen[-1] == 0, "none of the 3,000 pairs made so far was in the collector's lists"
    assert len(many) == 3001 and all(gc.is_tracked(pair) for pair in many)
    assert not any(gc.is_tracked(b) for _, b in many)
    for (total, b), entry in zip(many[::500], entries[::500]):
        one_total, one = c.score(p, entry)  # a clock reading of its own: the recency may differ
        assert total == pytest.approx(one_total, abs=1e-6) and (b.keyword, b.entity) == (one.keyword, one.entity)
    # A cycle through a returned pair is collected.
    marker = Entry("marker")
    marker.pair = many[7]
    many[7][1].entity = marker
    alive = weakref.ref(marker)
    del marker, many
    gc.collect()
    assert alive() is None


def test_score_many_pairs_share_equal_floats_yet_read_and_change_as_pairs_made_alone():
    """A long list's pairs hold one float object for a value that repeats (the weights, the zero
    signals, equal shares and recencies): a kept list costs a few blocks a pair, not fifteen. Each
    pair still equals, reads and pickles as score() makes it alone, and a caller's change to one
    breakdown stays in that breakdown."""
    types = [MemoryType.FACT, MemoryType.EPISODE, None]
    entries = [Entry(f"cat {i % 7} dog", created_at=datetime.min, id=f"e{i}", importance=(i % 3) / 4,
                     memory_type=types[i % 3]) for i in range(20000)]
    p = plan("cat 3", entities=["cat", "3"], concepts=["dog"])
    c = S.CompositeScorer(S.ScoringPolicy(keyword_weight=0.25))
    c.fit(p, entries)
    c.score_many(p, entries[:10])  # classes and caches made
    gc.collect()
    before = sys.getallocatedblocks()
    many = c.score_many(p, entries)
    per_pair = (sys.getallocatedblocks() - before) / len(many)
    assert per_pair < 6, f"{per_pair:.1f} blocks a kept pair"
    for i in (0, 1, 2, 3, 4, 5, 6, 19999):
        one = c.score(p, entries[i])
        assert many[i] == one and repr(many[i]) == repr(one) and type(many[i][0]) is float
        assert pickle.loads(pickle.dumps(many[i])) == one and copy.deepcopy(many[i]) == one
    (_, first), (_, second) = many[0], many[21]
    assert first == second
    first.weights["keyword"] = 9.0
    first.recency += 1.0
    first.embedding = 2.0
    assert (second.weights["keyword"], second.recency, second.embedding, second.llm) == (0.25, 0.5, 0.0, 0.0)
    assert many[42][1] == second and first != second


def test_score_many_failing_midway_leaves_nothing_out_of_the_collector():
    class Bad:
        @property
        def content(self):
            raise RuntimeError("unreadable")

    p = plan("cat")
    c = S.CompositeScorer()
    entries = [Entry(f"cat {i}", id=f"e{i}") for i in range(2000)] + [Bad()]
    with pytest.raises(RuntimeError, match="unreadable"):
        c.score_many(p, entries)
    assert len(c.score_many(p, entries[:5])) == 5


def test_type_profile_refuses_a_non_positive_half_life():
    from quarlo.memory.profiles import TypeProfile
    for bad in (0, -1.0):
        with pytest.raises(ValueError, match="half_life_days"):
            TypeProfile(half_life_days=bad)
    assert TypeProfile(half_life_days=2.0).half_life_days == 2.0


def test_signatures():
    assert str(inspect.signature(S.KeywordScorer)) == "(bm25=False, k1=1.5, b=0.75)"
    assert str(inspect.signature(S.RecencyScorer.score)) == "(self, plan, entry, half_life_days=None)"
    assert str(inspect.signature(S.CompositeScorer)) == "(policy=None)"
    assert isinstance(rec("a", "x"), S.Scorable) and not isinstance(object(), S.Scorable)
    with pytest.raises(TypeError, match="unexpected keyword"):
        S.CompositeScorer(polcy=None)


def large_entries(n=2000):
    return [NS(id=f"e{i}", content=f"note {i} about budget {i % 7} and travel {i % 13}") for i in range(n)]


async def test_a_large_fit_let_go_of_on_the_loop_thread_keeps_scoring_whole():
    """A large fitted scorer dropped or refitted on the loop thread leaves the scorers fitted after
    it scoring as before."""
    plan = MemoryPlan(query="budget travel", strategy=StrategyType.KEYWORD)
    entries = large_entries()
    k = S.KeywordScorer()
    k.fit(entries)
    first = [k.score(plan, e) for e in entries[:50]]
    k.fit(entries)  # the previous statistics are let go of
    assert [k.score(plan, e) for e in entries[:50]] == first
    for _ in range(20):
        dropped = S.KeywordScorer()
        dropped.fit(entries)
        del dropped
    await asyncio.sleep(0)
    fresh = S.KeywordScorer()
    fresh.fit(entries)
    assert [fresh.score(plan, e) for e in entries[:50]] == first


def test_a_large_fitted_scorer_left_at_exit_or_outside_a_loop_is_freed_cleanly(tmp_path):
    """Outside any loop, and at interpreter exit with a scorer still held, the statistics are freed
    where they are: the process ends normally."""
    import subprocess
    import sys

    script = tmp_path / "scorer_at_exit.py"
    script.write_text(
        "import asyncio\n"
        "from types import SimpleNamespace as NS\n"
        "from quarlo.memory import scoring as S\n"
        "entries = [NS(id=f'e{i}', content=f'note {i} about budget') for i in range(3000)]\n"
        "k = S.KeywordScorer(); k.fit(entries); del k\n"
        "async def main():\n"
        "    global kept\n"
        "    kept = S.KeywordScorer(); kept.fit(entries)\n"
        "    other = S.KeywordScorer(); other.fit(entries)\n"
        "asyncio.run(main())\n"
        "print('ok')\n")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr


def test_letting_go_of_large_scorers_starts_no_thread_beside_the_pool(tmp_path):
    """Large indexes let go of are freed by the process's pooled helpers: once a pass has started the
    pool, fitting and dropping large scorers leaves the number of threads where it was. In a child
    process, so that the count is the child's own."""
    import subprocess
    import sys

    script = tmp_path / "scorer_threads.py"
    script.write_text(
        "import array, os\n"
        "from types import SimpleNamespace as NS\n"
        "from quarlo.memory import scoring as S\n"
        "from quarlo.memory.text import CosineScorer\n"
        "rows, dim = 4096, 256\n"
        "matrix = memoryview(array.array('d', [1.0]) * (rows * dim)).cast('B').cast('d', [rows, dim])\n"
        "assert CosineScorer([1.0] * dim).score_many(matrix)[0] == 1.0\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "entries = [NS(id=f'e{i}', content=f'note {i} about budget {i % 7}') for i in range(3000)]\n"
        "for _ in range(5):\n"
        "    k = S.KeywordScorer(); k.fit(entries); k.fit(entries); del k\n"
        "print(before, len(os.listdir('/proc/self/task')))\n")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    before, after = done.stdout.split()
    assert after == before


def test_letting_go_of_large_scorers_runs_no_python_and_leaves_the_collector_working(tmp_path):
    """Dropping a large fitted scorer (by name, at a coroutine's return, or as part of a cycle the
    collector breaks) runs no Python code, so no collection can start in the middle of the teardown
    even with one due at every allocation; afterwards the collector still finds a fresh cycle. In a
    child process: a collector left broken, or a crash, must not reach the rest of the suite."""
    import subprocess
    import sys

    script = tmp_path / "scorer_teardown.py"
    script.write_text(
        "import asyncio, gc, weakref\n"
        "from types import SimpleNamespace as NS\n"
        "from quarlo.memory import scoring as S\n"
        "entries = [NS(id=f'e{i}', content=f'note {i} about budget {i % 7}') for i in range(3000)]\n"
        "phase, seen = ['idle'], []\n"
        "gc.callbacks.append(lambda stage, info: stage == 'start' and seen.append(phase[0]))\n"
        "class Node: pass\n"
        "async def fitted():\n"
        "    held = S.KeywordScorer(); held.fit(entries)\n"
        "    return 1\n"
        "async def main():\n"
        "    gc.set_threshold(1)\n"
        "    for _ in range(4):\n"
        "        k = S.KeywordScorer(); k.fit(entries)\n"
        "        gc.collect()\n"
        "        phase[0] = 'drop'\n"
        "        del k\n"
        "        phase[0] = 'idle'\n"
        "        await fitted()\n"
        "        ring = Node(); ring.me = ring; ring.scorer = S.KeywordScorer(); ring.scorer.fit(entries)\n"
        "        del ring\n"
        "        gc.collect()\n"
        "        await asyncio.sleep(0)\n"
        "asyncio.run(main())\n"
        "gc.set_threshold(700, 10, 10)\n"
        "ring = Node(); ring.me = ring; alive = weakref.ref(ring); del ring\n"
        "found = gc.collect()\n"
        "print(seen.count('drop'), found > 0 and alive() is None)\n")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0", "True"], done.stdout + done.stderr
