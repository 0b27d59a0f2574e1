"""Fusion of per-provider candidate lists and the post-retrieval pipeline."""
from unittest import mock

import pytest
from rag_stand_ins import cand

from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import Compressor, Deduplicator, PostRetrievalPipeline, ScoreNormalizer


@pytest.mark.parametrize("strategy", ["rrf", "none", "RRF", ""])
async def test_empty_input_gives_a_new_list(strategy):
    engine = FusionEngine()
    assert await engine.fuse({}, strategy) == []
    assert await engine.fuse({"a": [], "b": []}, strategy) == []


async def test_rrf_sums_reciprocal_ranks_and_keeps_the_best_object():
    a1, a2 = cand("d1", 0.4), cand("d2", 0.3)
    b1, b2 = cand("d1", 0.9), cand("d3", 0.2)
    fused = await FusionEngine().fuse({"A": [a1, a2], "B": [b1, b2]})
    assert fused[0] is b1 and b1.score == pytest.approx(2 / 61) and a1.score == 0.4
    assert [c.document_id for c in fused] == ["d1", "d2", "d3"]  # 1/62 ties keep first-seen order
    assert fused[1].score == pytest.approx(1 / 62)


async def test_rrf_order_of_equal_scores_follows_provider_order():
    x, y = cand("x", 0.1), cand("y", 0.9)
    assert [c.document_id for c in await FusionEngine().fuse({"A": [x], "B": [y]})] == ["x", "y"]
    assert [c.document_id for c in await FusionEngine().fuse({"B": [y], "A": [x]})] == ["y", "x"]


async def test_rrf_repeats_in_one_list_and_identity_keys():
    d = cand("d", 0.5)
    twin1, twin2 = cand(None, 0.5, content="same"), cand(None, 0.5, content="same")
    empty_id = cand("", 0.1)
    fused = await FusionEngine().fuse({"A": [d, twin1, d, empty_id], "B": [twin1, twin2]})
    assert d.score == pytest.approx(1 / 61 + 1 / 63)
    assert twin1.score == pytest.approx(1 / 62 + 1 / 61)
    assert fused.count(d) == 1 and twin1 in fused and twin2 in fused and empty_id in fused


async def test_equal_scores_keep_the_first_object():
    first, second = cand("d", 0.5), cand("d", 0.5)
    assert (await FusionEngine().fuse({"A": [first], "B": [second]}))[0] is first


@pytest.mark.parametrize("strategy", ["none", "RRF", "other"])
async def test_no_fusion_dedupes_and_sorts_by_own_scores(strategy):
    low, high, other = cand("d", 0.2), cand("d", 0.7), cand("e", 0.5)
    fused = await FusionEngine().fuse({"A": [low, other], "B": [high]}, strategy)
    assert fused == [high, other] and fused[0] is high and high.score == 0.7 and low.score == 0.2


def test_private_paths():
    engine = FusionEngine()
    c = cand("d", 0.3)
    assert engine._rrf_fuse({"A": [c]}, k=0) == [c] and c.score == 1.0
    assert engine._no_fuse({"A": [cand("a", 0.1), cand("b", 0.2)]})[0].document_id == "b"


def test_steps():
    a, b, a2 = cand("a", 0.4, "k"), cand("b", 0.1, "m"), cand("a", 0.9, "k")
    assert Deduplicator().deduplicate([a, b, a2]) == [a2, b]
    items = [cand("x", 1.0, "k"), cand("y", 2.0, "m"), cand("z", 5.0, "m")]
    assert ScoreNormalizer().normalize(items) is items and [c.score for c in items] == [0.0, 0.25, 1.0]
    same = [cand("x", 3.0, "k"), cand("y", 3.0, "m")]
    assert [c.score for c in ScoreNormalizer().normalize(same)] == [0.5, 0.5]
    one_source = [cand("x", 7.0), cand("y", 1.0)]
    assert [c.score for c in ScoreNormalizer().normalize(one_source)] == [7.0, 1.0]
    empty = []
    assert ScoreNormalizer().normalize(empty) == [] and ScoreNormalizer().normalize(empty) is not empty
    many = [cand(str(i), i) for i in range(4)]
    assert Compressor().compress(many, 10) == many and Compressor().compress(many, 10) is not many
    assert Compressor().compress(many, 0) == []


class RecordingReranker:
    def __init__(self, error=None):
        self.calls, self.error = [], error

    async def rerank(self, query, candidates, top_k):
        self.calls.append((query, list(candidates), top_k))
        if self.error:
            raise self.error
        return list(reversed(candidates))


async def test_process_keeps_first_appearance_order_and_cuts():
    ten = [cand(f"d{i}", i, "k" if i % 2 else "m") for i in range(10)]
    out = await PostRetrievalPipeline().process({"A": ten[:5], "B": ten[5:]}, top_k=3)
    assert out == ten[:3]  # no sort: later, higher-scored candidates are cut
    dup_low, dup_high = cand("d", 0.4, "k"), cand("d", 0.9, "m")
    out = await PostRetrievalPipeline().process({"A": [dup_low, cand("e", 0.1, "k")], "B": [dup_high]})
    assert out[0] is dup_high and dup_high.score == 1.0


async def test_process_with_reranker_and_errors():
    reranker = RecordingReranker()
    items = [cand(f"d{i}", i / 10, "k") for i in range(8)]
    out = await PostRetrievalPipeline(reranker=reranker).process({"_fused": items}, top_k=3, query="q")
    assert reranker.calls[0][0] == "q" and reranker.calls[0][2] == 6
    assert out == list(reversed(items))[:3]
    failing = RecordingReranker(error=KeyError("boom"))
    with pytest.raises(KeyError):
        await PostRetrievalPipeline(reranker=failing).process({"A": items})
    assert await PostRetrievalPipeline(reranker=failing).process({"A": []}) == [] and len(failing.calls) == 1
    assert await PostRetrievalPipeline(reranker=object()).process({"A": items[:2]}) == items[:2]


async def test_process_uses_replaced_steps():
    class Keep:
        def deduplicate(self, c):
            return list(c)

        def normalize(self, c):
            return c

        def compress(self, c, max_items=10):
            return c[:1]

    step = Keep()
    p = PostRetrievalPipeline(deduplicator=step, normalizer=step, compressor=step)
    a = cand("a", 0.5)
    assert p._dedup is step and await p.process({"A": [a, a]}) == [a]
    assert isinstance(PostRetrievalPipeline()._dedup, Deduplicator)


async def test_candidates_that_are_not_records_are_read_by_attribute():
    class Plain:
        def __init__(self, doc, score, source):
            self.document_id, self.score, self.source_id, self.content = doc, score, source, ""

    a, b = Plain("a", 1, "k"), Plain("b", 3, "m")
    fused = await FusionEngine().fuse({"A": [a, b]}, "none")
    assert fused == [b, a]
    out = await PostRetrievalPipeline().process({"A": [a, b]})
    assert [c.score for c in out] == [0.0, 1.0]
    assert isinstance(RetrievalCandidate("c", 1.0, "k"), RetrievalCandidate)


@pytest.mark.parametrize("bad, kind", [(None, "NoneType"), (2.5, "float"), ("3", "str")])
@pytest.mark.parametrize("reranker", [None, RecordingReranker()])
async def test_counts_that_are_not_integers_are_refused_before_any_step(bad, kind, reranker):
    items = [cand("a", 1.0, "k"), cand("b", 3.0, "m")]
    with pytest.raises(TypeError, match=f"^top_k must be an int, not {kind} \\({bad!r}\\)$"):
        await PostRetrievalPipeline(reranker=reranker).process({"A": items}, top_k=bad)
    assert [c.score for c in items] == [1.0, 3.0] and (reranker is None or reranker.calls == [])
    with pytest.raises(TypeError, match=f"^max_items must be an int, not {kind} \\({bad!r}\\)$"):
        Compressor().compress(items, bad)


async def test_counts_beyond_the_machine_range_mean_all_and_negative_ones_none():
    items = [cand(f"d{i}", i, "k") for i in range(4)]
    assert await PostRetrievalPipeline().process({"A": items}, top_k=10 ** 30) == items
    assert Compressor().compress(items, 10 ** 30) == items and Compressor().compress(items, -(10 ** 30)) == []
    assert await PostRetrievalPipeline().process({"A": items}, top_k=-1) == []


@pytest.mark.parametrize("keyword, base, method", [
    ("deduplicator", Deduplicator, "deduplicate"),
    ("normalizer", ScoreNormalizer, "normalize"),
    ("compressor", Compressor, "compress"),
])
@pytest.mark.parametrize("form", ["subclass", "patched class"])
async def test_a_subclass_of_a_built_in_step_runs_its_own_method(keyword, base, method, form):
    calls = []
    built_in = getattr(base, method)

    def own(self, *args, **kwargs):
        calls.append(method)
        return built_in(self, *args, **kwargs)

    items = [cand("a", 0.9), cand("b", 0.5)]
    if form == "subclass":
        out = await PostRetrievalPipeline(**{keyword: type("Own", (base,), {method: own})()}).process({"A": items},
                                                                                                   top_k=2)
    else:
        with mock.patch.object(base, method, own):  # the pipeline's own default step, its method patched
            out = await PostRetrievalPipeline().process({"A": items}, top_k=2)
        # undone: the built-in pass again
        assert await PostRetrievalPipeline().process({"A": items}, top_k=2) == out and calls == [method]
    assert calls == [method] and [c.content for c in out] == [c.content for c in items]


# Many candidates: the walks let other threads in as they go. The answers are those of the steps
# written in Python, whatever those threads do meanwhile.

def _key(c):
    return c.document_id if c.document_id else ("obj", id(c))


def _walk(lists):
    """(candidate, key, score) in walk order: each list read by index while it lasts, the key before the score."""
    out = []
    for items in lists:
        j = 0
        while j < len(items):
            c = items[j]
            k = _key(c)
            out.append((c, k, float(c.score)))
            j += 1
    return out


def _kept(walked):
    kept = {}
    for c, k, s in walked:
        if k not in kept or s > kept[k][1]:
            kept[k] = (c, s)
    return kept


def python_rrf(lists, k=60):
    fused, walked = {}, []
    for items in lists:
        for rank, (c, key, s) in enumerate(_walk([items])):
            fused[key] = fused.get(key, 0.0) + 1.0 / (k + rank + 1)
            walked.append((c, key, s))
    kept = _kept(walked)
    order = sorted(fused, key=lambda key: fused[key], reverse=True)
    return [(kept[key][0], fused[key]) for key in order]


def python_none(lists):
    kept = _kept(_walk(lists))
    return sorted(((c, s) for c, s in kept.values()), key=lambda p: p[1], reverse=True)


def python_scaled(pairs):
    if len({c.source_id for c, _ in pairs}) <= 1:
        return pairs
    lo, hi = min(s for _, s in pairs), max(s for _, s in pairs)
    return [(c, 0.5 if hi == lo else (s - lo) / (hi - lo)) for c, s in pairs]


class Plain:
    def __init__(self, doc, score, source):
        self.document_id, self.score, self.source_id, self.content = doc, score, source, ""


def many_lists(seed, per_list=3000, odd=None, records_only=False):
    import random
    r = random.Random(seed)
    lists = []
    for p in range(3):
        items = []
        for i in range(per_list):
            doc = None if i % 40 == 0 else "" if i % 97 == 0 else f"d{r.randrange(per_list * 2)}"
            score = round(r.random(), 2)  # ties among the scores
            make = Plain if i % 500 == 7 and not records_only else RetrievalCandidate
            items.append(make(doc, score, f"s{i % 3}") if make is Plain else make("t", score, f"s{i % 3}", doc))
        lists.append(items)
    if odd is not None:
        odd(lists)
    return lists


class EmptiesItsList:
    """A score whose __float__ empties the list holding its candidate (and drops the rest)."""

    def __init__(self, value, holder):
        self.value, self.holder = value, holder

    def __float__(self):
        self.holder.clear()
        return self.value


def _emptied_by_a_score(lists):
    c = lists[1][5000 % len(lists[1])]
    c.score = EmptiesItsList(0.25, lists[1])


class Tag(str):
    """A document id of a str subclass: its comparisons go through the type's own slots."""


def _ids_of_a_subclass(lists):
    # Past the first few thousand candidates, so that the table meets them while the walk takes turns.
    for items in lists:
        for i in range(4500, len(items), 300):
            if isinstance(items[i], RetrievalCandidate) and items[i].document_id:
                items[i].document_id = Tag(items[i].document_id)


@pytest.mark.parametrize("op", ["rrf", "none", "dedup", "normalize", "process"])
@pytest.mark.parametrize("odd", [None, _emptied_by_a_score, _ids_of_a_subclass])
async def test_many_candidates_give_the_answer_of_the_python_steps_beside_a_busy_thread(op, odd):
    import sys
    import threading
    lists = many_lists(3, per_list=6000, odd=odd)
    copies = [list(items) for items in lists]  # what each list held, for the reference
    if odd is not None:
        # The reference walk meets the same score, which empties the copies as it did the lists.
        for items, copy in zip(lists, copies):
            for c in items:
                if isinstance(c.score, EmptiesItsList):
                    c.score.holder = copy
                    break
    keep = [list(items) for items in lists]  # every candidate stays alive for the comparison
    expected = {
        "rrf": lambda: python_rrf(copies),
        "none": lambda: python_none(copies),
        "dedup": lambda: [(c, s) for c, s in _kept(_walk([sum(copies, [])])).values()],
        "normalize": lambda: python_scaled([(c, float(c.score)) for c in sum(copies, [])]),
        "process": lambda: python_scaled(list(_kept(_walk(copies)).values()))[:100000],
    }[op]()
    if odd is not None:
        for items in lists:
            for c in items:
                if isinstance(c.score, EmptiesItsList):
                    c.score.holder = items
    stop, spins = threading.Event(), []
    busy = threading.Thread(target=lambda: [spins.append(1) for _ in iter(lambda: stop.is_set(), True)])
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0002)
    busy.start()
    try:
        if op in ("rrf", "none"):
            got = await FusionEngine().fuse({f"p{i}": items for i, items in enumerate(lists)}, op)
        elif op == "dedup":
            got = Deduplicator().deduplicate(sum(lists, []))
        elif op == "normalize":
            flat = sum(lists, [])
            got = ScoreNormalizer().normalize(flat)
            assert got is flat
        else:
            got = await PostRetrievalPipeline().process({f"p{i}": items for i, items in enumerate(lists)},
                                                        top_k=100000)
    finally:
        stop.set()
        busy.join()
        sys.setswitchinterval(interval)
    assert len(spins) > 0
    assert len(keep) == 3
    if op in ("dedup",):
        assert [id(c) for c in got] == [id(c) for c, _ in expected]
    else:
        def score(c):  # a score left as it was (not rewritten) is the odd one's value
            return c.score.value if isinstance(c.score, EmptiesItsList) else c.score
        assert [(id(c), score(c)) for c in got] == [(id(c), s) for c, s in expected]


SWEPT = r"""
import asyncio, sys, threading, time
sys.path.insert(0, sys.argv[2])
import test_fusion_post as t
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import Deduplicator, PostRetrievalPipeline, ScoreNormalizer
op, per_list, records_only = sys.argv[1], int(sys.argv[3]), sys.argv[4] == "records"
sys.setswitchinterval(0.0001)

def call(lists):
    if op in ("rrf", "none"):
        return asyncio.run(FusionEngine().fuse({"p%d" % i: items for i, items in enumerate(lists)}, op))
    if op == "dedup":
        return Deduplicator().deduplicate(lists[0])
    if op == "normalize":
        return ScoreNormalizer().normalize(lists[0])
    return asyncio.run(PostRetrievalPipeline().process({"p%d" % i: items for i, items in enumerate(lists)}, top_k=10**6))

partial = 0
for round in range(6):
    whole = len(call(t.many_lists(round, per_list=per_list, records_only=records_only)))
    lists = t.many_lists(round, per_list=per_list, records_only=records_only)
    labels = {id(c) for items in lists for c in items}
    # Every candidate and its id held only by the lists: a thread empties them while the call runs.
    ready, calling = threading.Event(), threading.Event()
    def sweep():
        ready.set()
        calling.wait()
        for items in lists:
            items.clear()
    th = threading.Thread(target=sweep)
    th.start()
    ready.wait()
    time.sleep(0.002)  # the sweeper waits on `calling`
    calling.set()
    got = call(lists)
    th.join()
    assert all(id(c) in labels and isinstance(c.score, float) for c in got)
    partial += 0 < len(got) < whole  # the lists went while the walk was under way
print(partial)
"""


# 60,000 candidates a list, a few of them read by attribute: kernels run without the GIL; 6,000
# records: nothing is held until the walks' turns let the GIL go.
@pytest.mark.parametrize("per_list, kinds", [(60000, "mixed"), (6000, "records")])
@pytest.mark.parametrize("op", ["rrf", "none", "dedup", "normalize", "process"])
def test_lists_emptied_by_another_thread_during_a_walk_leave_the_host_whole(op, per_list, kinds):
    import os
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", SWEPT, op, os.path.dirname(__file__), str(per_list), kinds],
                          capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr[-3000:]
    # The lists went while a walk was under way at least once (the list a normaliser hands back is
    # the emptied one).
    assert op == "normalize" or int(done.stdout) >= 1


EMPTIED_BY_A_LATER_LIST = r"""
import asyncio, gc, sys
from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import PostRetrievalPipeline
op = sys.argv[1]
for round in range(20):
    first = [RetrievalCandidate("t%d" % i, 0.5, "s", "d%d" % i) for i in range(50)]
    def later():
        # Its iteration empties the list read before it, whose candidates nothing else holds.
        first.clear()
        gc.collect()
        filler = [RetrievalCandidate("x" * 40, 0.1, "s", "f%d" % i) for i in range(200)]
        yield RetrievalCandidate("b", 0.9, "s2", "b")
    by_provider = {"first": first, "later": later()}
    if op == "rrf":
        got = asyncio.run(FusionEngine().fuse(by_provider, "rrf"))
    else:
        got = asyncio.run(PostRetrievalPipeline().process(by_provider, top_k=100))
    assert sorted(c.content for c in got) == sorted(["b"] + ["t%d" % i for i in range(50)])
print("ok")
"""


@pytest.mark.parametrize("op", ["rrf", "process"])
def test_a_list_given_as_an_iterable_that_empties_one_read_before_it_leaves_its_candidates_whole(op):
    import os
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", EMPTIED_BY_A_LATER_LIST, op], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0 and done.stdout.strip() == "ok", (done.returncode, done.stderr[-3000:])


SCORE_LET_GO = r"""
import signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.fusion import FusionEngine


class Score:
    def __float__(self):
        holder[0].score = 0.5  # the candidate lets go of this score, which nothing else holds
        raise TypeError("no number")


for round in range(50):
    holder = [RetrievalCandidate("a", 0.1, "s", "a")]
    holder[0].score = Score()
    try:
        FusionEngine()._no_fuse({"a": holder})
    except TypeError as refused:
        assert "score" in str(refused), refused
    else:
        raise AssertionError("taken")
print("ok")
"""


def test_a_score_whose_conversion_lets_go_of_it_is_refused_without_a_crash():
    import os
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONMALLOC="debug")
    done = subprocess.run([sys.executable, "-c", SCORE_LET_GO], capture_output=True, text=True, timeout=60, env=env,
                          start_new_session=True)
    assert done.returncode == 0 and done.stdout.strip() == "ok", (done.returncode, done.stderr[-3000:])
