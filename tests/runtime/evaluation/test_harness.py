"""The retrieval benchmark harness: golden dataset loading (against CPython's own json and
splitlines), the ranking and answer metrics, and the benchmark run with a scripted pipeline,
a scripted judge provider, a deterministic embedder and the RAG grounding module's refusal check."""
import asyncio
import gc
import json
import math

import pytest

from quarlo.runtime.evaluation import harness as h
from quarlo.runtime.evaluation.harness import BenchmarkReport, ExampleReport, GoldenExample


# ---- golden dataset -------------------------------------------------------------------------


def cpython_load(path):
    """The loader's steps written with CPython's own str, json and conversions: the reference."""
    out = []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        row = json.loads(line)
        rel = None
        question = row["question"]
        ea = row.get("expected_answer", "")
        ea = ea if isinstance(ea, str) else str(ea)
        ids = [i if isinstance(i, str) else str(i) for i in row.get("expected_source_ids", [])]
        un = bool(row.get("unanswerable", False))
        md = dict(row.get("metadata", {}))
        if "expected_relevance" in row:
            rel = {(k if isinstance(k, str) else str(k)): int(v) for k, v in row["expected_relevance"].items()}
        out.append(GoldenExample(question, ea, ids, un, md, rel))
    if not out:
        raise ValueError(f"golden dataset is empty: {path}")
    return out


LINES = [
    '{"question": "q1", "expected_answer": "Paris", "expected_source_ids": ["a", 7]}',
    '  \t{"question": 3, "expected_answer": null, "expected_source_ids": "abc", "extra": 1}  ',
    '{"question": "q", "unanswerable": "false", "metadata": [["k", 1]]}',
    '{"question": "q", "unanswerable": 0, "expected_relevance": {"d1": 2.9, "d2": true, "d3": " 4 "}}',
    '{"question": "q", "expected_relevance": {}}',
    '{"question": "q", "expected_answer": 1.5, "metadata": {"a": {"b": NaN}}}',
    '{"question": "q\\u2028escaped", "question": "last wins"}',
]


@pytest.mark.parametrize("separator", ["\n", "\r\n", "\r", "\x0b", "\x1e", "\u2029"])
def test_golden_dataset_matches_cpython(tmp_path, separator):
    path = tmp_path / "golden.jsonl"
    path.write_bytes((separator.join(LINES) + separator + "   " + separator).encode("utf-8"))
    got = h.load_golden_dataset(path)
    want = cpython_load(path)
    assert len(got) == len(LINES)
    for g, w in zip(got, want):
        assert (g.question, g.expected_answer, g.expected_source_ids, g.unanswerable, g.expected_relevance) == (
            w.question, w.expected_answer, w.expected_source_ids, w.unanswerable, w.expected_relevance)
        assert repr(g.metadata) == repr(w.metadata)
    assert got[1].expected_answer == "None" and got[1].expected_source_ids == ["a", "b", "c"]
    assert got[3].expected_relevance == {"d1": 2, "d2": 1, "d3": 4} and got[4].expected_relevance == {}


@pytest.mark.parametrize("content", [
    '{"question": "raw \u2028 separator"}',
    '["question"]',
    '{"expected_answer": "no question"}',
    '{"question": "q", "expected_relevance": null}',
    '{"question": "q", "expected_relevance": {"d": NaN}}',
    '{"question": "q", "expected_relevance": {"d": "2.5"}}',
    '{"question": "q", "expected_source_ids": 5}',
    '{"question": "q", "metadata": 3}',
    '\ufeff{"question": "q"}',
    'not json',
])
def test_golden_dataset_errors_match_cpython(tmp_path, content):
    path = tmp_path / "bad.jsonl"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(Exception) as want:
        cpython_load(path)
    with pytest.raises(type(want.value)) as got:
        h.load_golden_dataset(path)
    assert type(got.value) is type(want.value)


def test_golden_dataset_empty_and_undecodable(tmp_path):
    empty = tmp_path / "empty.jsonl"
    empty.write_text(" \n\t\n")
    with pytest.raises(ValueError, match="^golden dataset is empty: " + str(empty).replace("\\", "\\\\") + "$"):
        h.load_golden_dataset(str(empty))
    bad = tmp_path / "bad.jsonl"
    bad.write_bytes(b'{"question": "\xff"}')
    with pytest.raises(UnicodeDecodeError):
        h.load_golden_dataset(bad)
    with pytest.raises(FileNotFoundError):
        h.load_golden_dataset(tmp_path / "missing.jsonl")


def test_golden_example_defaults_are_fresh():
    a, b = GoldenExample("q"), GoldenExample("q")
    assert a == b and a.expected_source_ids is not b.expected_source_ids and a.metadata is not b.metadata
    assert (a.expected_answer, a.unanswerable, a.expected_relevance) == ("", False, None)
    with pytest.raises(TypeError):
        GoldenExample()


ATOMIC_ROW = {"question": "q", "expected_answer": "a", "expected_source_ids": ["d1", "d2"],
              "metadata": {"k": 1, "nested": {"x": "y"}}, "expected_relevance": {"d1": 2}}


def load_atomic(tmp_path):
    path = tmp_path / "golden.jsonl"
    path.write_text(json.dumps(ATOMIC_ROW) + "\n" + json.dumps({"question": "bare"}) + "\n", encoding="utf-8")
    return h.load_golden_dataset(path)


@pytest.fixture
def loaded(tmp_path):
    """A loaded example of texts and numbers, one of defaults, and the constructor-made twin of each."""
    full, bare = load_atomic(tmp_path)
    twin = GoldenExample("q", "a", ["d1", "d2"], False, {"k": 1, "nested": {"x": "y"}}, {"d1": 2})
    return full, bare, twin, GoldenExample("bare")


def test_loaded_examples_stay_out_of_the_collector_and_read_as_made(loaded):
    import copy
    import gc
    import pickle

    full, bare, twin, bare_twin = loaded
    assert not gc.is_tracked(full) and not gc.is_tracked(bare)
    assert (full, bare) == (twin, bare_twin) and repr(full) == repr(twin) and repr(bare) == repr(bare_twin)
    for made in (copy.copy(full), copy.deepcopy(full), pickle.loads(pickle.dumps(full))):
        assert type(made) is GoldenExample and made == twin and repr(made) == repr(twin)
    assert not gc.is_tracked(full), "comparing, printing and copying make nothing the example keeps"
    assert bare.expected_relevance is None and not gc.is_tracked(bare)
    for name in ("expected_source_ids", "metadata", "expected_relevance"):
        value = getattr(full, name)
        assert type(value) is type(getattr(twin, name)) and value == getattr(twin, name)
        assert getattr(full, name) is value
    assert type(full.metadata["nested"]) is dict


@pytest.mark.parametrize("store", [
    lambda ex, obj: ex.expected_source_ids.append(obj),
    lambda ex, obj: ex.metadata.__setitem__("obj", obj),
    lambda ex, obj: ex.expected_relevance.__setitem__("obj", obj),
    lambda ex, obj: setattr(ex, "question", obj),
    lambda ex, obj: setattr(ex, "metadata", {"obj": obj}),
])
def test_a_loaded_example_is_tracked_once_it_can_hold_a_cycle(tmp_path, store):
    import gc
    import weakref

    full = load_atomic(tmp_path)[0]

    class Node:
        pass

    node = Node()
    store(full, node)
    assert gc.is_tracked(full)
    node.back = full  # node -> example -> node: collected once nothing else holds them
    ref = weakref.ref(node)
    del node, full
    gc.collect()
    assert ref() is None


def test_a_read_list_keeps_its_appends(loaded):
    full = loaded[0]
    ids = full.expected_source_ids
    ids.append("d3")
    assert full.expected_source_ids is ids and full.expected_source_ids == ["d1", "d2", "d3"]
    assert "'d3'" in repr(full) and full != loaded[2]


def test_a_patched_constructor_still_builds_the_loaded_examples(tmp_path):
    from unittest import mock

    path = tmp_path / "golden.jsonl"
    path.write_text(json.dumps(ATOMIC_ROW), encoding="utf-8")
    seen = []
    plain = GoldenExample.__init__
    with mock.patch.object(GoldenExample, "__init__", lambda self, *a: (seen.append(a), plain(self, *a))[1]):
        (ex,) = h.load_golden_dataset(path)
    assert seen and seen[0][2] == ["d1", "d2"] and ex.expected_source_ids is seen[0][2]


def test_a_run_leaves_loaded_examples_out_of_the_collector(loaded):
    import gc

    full, bare = loaded[0], loaded[1]

    async def pipeline(question):
        return {"answer": "a", "source_ids": ["d2", "d1"], "contexts": []}

    report = asyncio.run(h.run([full, bare], pipeline))
    assert report.examples[0].hit_rate == 1.0 and report.examples[1].hit_rate is None
    assert not gc.is_tracked(full) and not gc.is_tracked(bare)


REPORT_FIELDS = ("question", "answer", "source_ids", "hit_rate", "faithfulness", "context_relevance", "mrr",
                 "average_precision", "ndcg", "precision_at_k", "recall_at_k", "exact_match", "f1", "sas", "refused")


def atomic_run(n=3):
    async def pipeline(question):
        return {"answer": "a", "source_ids": ["d2", 7, "d1"], "contexts": ["c"]}

    examples = [GoldenExample(f"q{i}", "a", ["d1"]) for i in range(n)] + [GoldenExample(("tuple", 1), "")]
    gc.collect()  # a constant tuple is tracked until a collection first meets it
    return asyncio.run(h.run(examples, pipeline)).examples


def test_a_runs_reports_stay_out_of_the_collector_and_read_as_made():
    import copy
    import gc
    import pickle

    reports = atomic_run()
    assert not any(gc.is_tracked(r) for r in reports)
    for r in reports:
        twin = ExampleReport(**{name: getattr(r, name) for name in REPORT_FIELDS if name != "source_ids"},
                             source_ids=["d2", "7", "d1"])
        assert r == twin and repr(r) == repr(twin)
        for made in (copy.copy(r), copy.deepcopy(r), pickle.loads(pickle.dumps(r))):
            assert type(made) is ExampleReport and made == twin and repr(made) == repr(twin)
    assert not any(gc.is_tracked(r) for r in reports), "reading, comparing and copying make nothing it keeps"
    ids = reports[0].source_ids
    assert type(ids) is list and ids == ["d2", "7", "d1"] and reports[0].source_ids is ids
    assert gc.is_tracked(reports[0]) and not gc.is_tracked(reports[1])


@pytest.mark.parametrize("store", [
    lambda r, obj: r.source_ids.append(obj),
    lambda r, obj: setattr(r, "question", obj),
    lambda r, obj: setattr(r, "source_ids", [obj]),
])
def test_a_runs_report_is_tracked_once_it_can_hold_a_cycle(store):
    import gc
    import weakref

    report = atomic_run(1)[0]

    class Node:
        pass

    node = Node()
    store(report, node)
    assert gc.is_tracked(report)
    node.back = report
    ref = weakref.ref(node)
    del node, report
    gc.collect()
    assert ref() is None


def test_a_patched_report_constructor_still_builds_a_runs_reports():
    from unittest import mock

    seen = []
    plain = ExampleReport.__init__
    with mock.patch.object(ExampleReport, "__init__", lambda self, **kw: (seen.append(kw), plain(self, **kw))[1]):
        (report, _) = atomic_run(1)
    assert [kw["question"] for kw in seen] == ["q0", ("tuple", 1)]
    assert report.source_ids is seen[0]["source_ids"] and report.source_ids == ["d2", "7", "d1"]


# ---- ranking metrics ------------------------------------------------------------------------


def test_a_large_golden_dataset_matches_cpython(tmp_path):
    # Past 64 KiB the file is split into lines without the GIL: every line end str.splitlines() knows,
    # text that only looks like one inside a character, and a last line without an end.
    ends = ["\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029", "\n\r"]
    rows = ['{"question": "q%d \u00e9\u2027\u20a8 \U0001F600", "expected_source_ids": ["d%d"]}' % (i, i)
            for i in range(3000)]
    path = tmp_path / "golden.jsonl"
    path.write_bytes(("".join(row + ends[i % len(ends)] for i, row in enumerate(rows)) + rows[0]).encode("utf-8"))
    assert path.stat().st_size > 64 * 1024
    got = h.load_golden_dataset(path)
    want = cpython_load(path)
    assert [(g.question, g.expected_source_ids) for g in got] == [(w.question, w.expected_source_ids) for w in want]
    assert len(got) == 3001


@pytest.mark.parametrize("bad", [b"\xff", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80", b"\xe2\x80"])
def test_an_undecodable_large_golden_dataset_fails_as_cpython_decoding(tmp_path, bad):
    data = b'{"question": "q"}\n' * 5000 + b'{"question": "' + bad + b'"}\n'
    path = tmp_path / "bad.jsonl"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError) as want:
        data.decode("utf-8", "strict")
    with pytest.raises(UnicodeDecodeError) as got:
        h.load_golden_dataset(path)
    assert str(got.value) == str(want.value)


def approx(x):
    return None if x is None else pytest.approx(x, rel=1e-12)


L2 = math.log2


@pytest.mark.parametrize("retrieved, expected, want", [
    # hit rate, reciprocal rank, average precision, binary nDCG, precision, recall (no cut-off)
    (["x", "a", "y", "b"], ["a", "b", "c"],
     (2 / 3, 0.5, (1 / 2 + 2 / 4) / 3, (1 / L2(3) + 1 / L2(5)) / (1 + 1 / L2(3) + 1 / L2(4)), 0.5, 2 / 3)),
    ([], ["a"], (0.0, 0.0, 0.0, 0.0, None, 0.0)),
    (["a"], [], (None, None, None, None, None, None)),
    (["d", "d"], ["d"], (1.0, 1.0, 2.0, 1 + 1 / L2(3), 0.5, 1.0)),
    (["d"], ["d", "d"], (1.0, 1.0, 1.0, 1.0, 1.0, 0.5)),
    (["A"], ["a"], (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
    ([7], ["7"], (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
])
def test_ranking_metrics(retrieved, expected, want):
    got = (h._hit_rate(retrieved, expected), h._reciprocal_rank(retrieved, expected),
           h._average_precision(retrieved, expected), h._ndcg(retrieved, expected),
           h._precision_at_k(retrieved, expected), h._recall_at_k(retrieved, expected))
    assert got == tuple(approx(w) for w in want)


@pytest.mark.parametrize("retrieved, expected, k, precision, recall", [
    (["x", "a", "y", "b"], ["a", "b", "c"], 2, 0.5, 1 / 3),
    (["x", "a", "y", "b"], ["a", "b", "c"], 1, 0.0, 0.0),
    (["a", "b"], ["a"], 0, None, 0.0),
    (["a", "b", "c"], ["c"], -1, 0.0, 0.0),
    (["a", "b", "c"], ["c"], -5, None, 0.0),
    (["a", "b"], ["a"], 10, 0.5, 1.0),
    (["a", "b"], ["a"], True, 1.0, 1.0),
])
def test_cut_off_metrics(retrieved, expected, k, precision, recall):
    assert h._precision_at_k(retrieved, expected, k) == approx(precision)
    assert h._recall_at_k(retrieved, expected, k) == approx(recall)


def reference_ranking(retrieved, expected):
    """Hit rate and reciprocal rank written with a Python dict: the reference for long lists."""
    index = {}
    for e in expected:
        index.setdefault(e, len(index))
    hits = [index.get(r, -1) for r in retrieved]
    found = {x for x in hits if x >= 0}
    first = next((i for i, x in enumerate(hits) if x >= 0), None)
    return len(found) / len(index), 0.0 if first is None else 1 / (first + 1)


LONG = ["d%d" % i for i in range(6000)]


@pytest.mark.parametrize("retrieved, expected", [
    (LONG, ["d5999", "d17", "missing", "d17"]),   # a few expected ids, scanned
    (LONG, LONG[::50] + ["missing"]),            # many expected ids
    (tuple(LONG), ("d3000",)),
    (LONG[:3000] + [3000, 3000.0, "3000"], [3000.0, "d2", True]),  # not all str: Python's equality
    (["x"] * 5000, ["\u00e9", "x"]),
])
def test_ranking_metrics_over_long_lists(retrieved, expected):
    want_hit, want_rr = reference_ranking(retrieved, expected)
    assert h._hit_rate(retrieved, expected) == approx(want_hit)
    assert h._reciprocal_rank(retrieved, expected) == approx(want_rr)
    again = list(retrieved)  # the same items in a new list: interned again, or from the cache
    assert (h._hit_rate(again, expected), h._reciprocal_rank(again, expected)) == (approx(want_hit), approx(want_rr))


def test_graded_ndcg_over_long_lists():
    grades = {"d%d" % i: i % 4 for i in range(6000)}
    retrieved = ["d%d" % i for i in range(5999, -1, -1)]
    dcg = sum((2 ** grades[d] - 1) / L2(i + 2) for i, d in enumerate(retrieved))
    ideal = sorted(grades.values(), reverse=True)
    idcg = sum((2 ** g - 1) / L2(i + 2) for i, g in enumerate(ideal))
    assert h._ndcg(retrieved, [], grades) == pytest.approx(dcg / idcg, rel=1e-9)
    with pytest.raises(ValueError, match="^nDCG grade 1024 is too large"):
        h._ndcg(retrieved, [], dict(grades, d5999=1024))


def test_graded_ndcg():
    want = (1 + 7 / L2(3)) / (7 + 1 / L2(3))
    assert h._ndcg(["b", "a"], ["a"], {"a": 3, "b": 1}) == pytest.approx(want, rel=1e-12)
    assert h._ndcg(["b", "a"], [], {"a": 3, "b": 1}) == pytest.approx(want, rel=1e-12)
    assert h._ndcg(["a"], ["a"], {}) == 1.0  # empty grading: binary
    assert h._ndcg(["a"], ["a"], {"a": 0, "b": 0}) == 0.0
    assert h._ndcg(["a"], [], {"a": -1, "b": 1}) == pytest.approx(-0.5)
    assert h._ndcg([], [], {"a": 5000}) == 0.0  # nothing retrieved: the grade enters no sum
    with pytest.raises(ValueError, match="1024"):
        h._ndcg(["a"], [], {"a": 1024})
    with pytest.raises(ValueError, match="below 1024"):
        h._ndcg(["a"], [], {"a": 10**400})


def test_ranking_argument_errors():
    with pytest.raises(TypeError):
        h._hit_rate([["unhashable"]], ["a"])
    with pytest.raises(TypeError):
        h._precision_at_k(["a"], ["a"], 1.5)


# ---- answer metrics -------------------------------------------------------------------------


@pytest.mark.parametrize("answer, expected, em, f1", [
    (" paris ", "Paris", 1.0, 1.0),
    ("Eiffel tower!", "The Eiffel Tower", 0.0, 1.0),
    ("anything", "", None, None),
    ("", "   ", 1.0, 0.0),
    ("x", "   ", 0.0, 0.0),
    ("a", "the", 0.0, 0.0),
    ("the cat cat sat", "cat sat on mat", 0.0, 4 / 7),
    ("ÉCOLE", "école", 1.0, 1.0),
])
def test_answer_metrics(answer, expected, em, f1):
    assert h._exact_match(answer, expected) == em
    assert h._token_f1(answer, expected) == approx(f1)


@pytest.mark.parametrize("text, tokens", [
    ("theme a1 _the_", ["theme", "a1"]),
    ("don't", ["dont"]),
    ("don\u2019t", ["don\u2019t"]),
    ("U.S.A. e-mail", ["usa", "email"]),
    ("An apple\u3000THE end", ["apple", "end"]),
    ("théa the\u00e9 a", ["théa", "theé"]),
    ("x\ud800y the", ["x\ud800y"]),
])
def test_normalize_matches_python(text, tokens):
    import re
    import string
    reference = re.sub(r"\b(a|an|the)\b", " ", "".join(c for c in text.lower() if c not in set(string.punctuation))).split()
    assert h._normalize_for_f1(text) == tokens == reference


@pytest.mark.parametrize("a, b, want", [
    ([3, 4], [6, 8], 1.0), ([1, 0], [0, 1], 0.0), ([3, 4], [3], 0.6), ([], [1], 0.0), ([0, 0], [1, 1], 0.0),
])
def test_cosine(a, b, want):
    assert h._cosine(a, b) == pytest.approx(want)
    assert math.isnan(h._cosine([math.nan], [1.0]))


def test_module_constants():
    import string
    assert h._PUNCTUATION == frozenset(string.punctuation)
    assert h._ARTICLES_RE.pattern == r"\b(a|an|the)\b"


# ---- benchmark run --------------------------------------------------------------------------


@pytest.fixture
def refusal_stand_in():
    """The RAG grounding module, whose is_refusal the harness counts refusals with."""
    from quarlo.rag import grounding
    return grounding


class ScriptedPipeline:
    def __init__(self, outputs):
        self.outputs, self.questions = outputs, []

    async def __call__(self, question):
        self.questions.append(question)
        await asyncio.sleep(0)
        return self.outputs[question]


class ScriptedProvider:
    def __init__(self, replies=None, error=None):
        self.prompts, self.replies, self.error = [], list(replies or []), error

    async def complete(self, prompt, **kwargs):
        self.prompts.append((prompt, kwargs))
        if self.error is not None:
            raise self.error
        return self.replies.pop(0)


class Embedder:
    def __init__(self, error=None):
        self.texts, self.error = [], error

    async def embed(self, text):
        self.texts.append(text)
        if self.error is not None:
            raise self.error
        return [float(len(text)), float(text.count("a")), 1.0]


DATASET = [
    GoldenExample("q1", "Paris", ["d1", "d2"]),
    GoldenExample("q2", "", ["d3"], unanswerable=True),
    GoldenExample("q3", "Berlin", []),
    GoldenExample("q4", "Rome", ["d4"]),
]
OUTPUTS = {
    "q1": {"answer": "Paris", "source_ids": ["d1", "x"], "contexts": ["Paris is the capital."]},
    "q2": {"answer": "  INSUFFICIENT_EVIDENCE: none", "source_ids": "d3"},
    "q3": {"answer": None},
    "q4": {"answer": "INSUFFICIENT_EVIDENCE", "source_ids": [4], "contexts": []},
}


async def test_run_without_judges_or_embedder(refusal_stand_in):
    pipeline = ScriptedPipeline(OUTPUTS)
    report = await h.run(DATASET, pipeline, k=1)
    assert isinstance(report, BenchmarkReport) and pipeline.questions == ["q1", "q2", "q3", "q4"]
    first, trap, third, fourth = report.examples
    assert isinstance(first, ExampleReport)
    assert (first.hit_rate, first.mrr, first.precision_at_k, first.recall_at_k) == (0.5, 1.0, 1.0, 0.5)
    assert (first.exact_match, first.f1, first.refused, first.faithfulness, first.sas) == (1.0, 1.0, False, None, None)
    assert trap.source_ids == ["d", "3"] and trap.refused is True and trap.exact_match is None
    assert third.answer == "None" and third.hit_rate is None and third.ndcg is None and third.f1 == 0.0
    assert fourth.source_ids == ["4"] and fourth.refused is True
    agg = report.aggregates
    assert list(agg) == ["example_count", "mean_hit_rate", "mean_mrr", "mean_average_precision", "mean_ndcg",
                         "mean_precision_at_k", "mean_recall_at_k", "mean_exact_match", "mean_f1", "refusal_rate",
                         "unanswerable_answered_rate", "answerable_refusal_rate"]
    assert agg["example_count"] == 4.0 and agg["mean_hit_rate"] == pytest.approx(0.5 / 3)
    assert agg["refusal_rate"] == 0.5 and agg["unanswerable_answered_rate"] == 0.0
    assert agg["answerable_refusal_rate"] == pytest.approx(1 / 3)


async def test_run_with_judges_and_embedder(refusal_stand_in):
    provider = ScriptedProvider(["Score: 0.9", "Score: 0.6"])
    embedder = Embedder()
    dataset = [GoldenExample("q1", "Paris", ["d1"]), GoldenExample("q2", "", ["d3"])]
    outputs = {"q1": OUTPUTS["q1"], "q2": {"answer": "", "contexts": []}}
    report = await h.run(dataset, ScriptedPipeline(outputs), provider, embedder)
    first, second = report.examples
    assert (first.faithfulness, first.context_relevance) == (0.9, 0.6)
    assert (second.faithfulness, second.context_relevance, second.sas) == (None, None, None)
    assert len(provider.prompts) == 2 and all(kw == {"temperature": 0.0, "max_tokens": 1024} for _, kw in provider.prompts)
    assert "Paris is the capital." in provider.prompts[0][0] and "q1" in provider.prompts[0][0]
    assert embedder.texts == ["Paris", "Paris"] and first.sas == pytest.approx(1.0)
    assert "mean_sas" in report.aggregates and "unanswerable_answered_rate" not in report.aggregates


async def test_run_absorbs_provider_failures_and_stops_on_embedder_errors(refusal_stand_in, caplog):
    report = await h.run(DATASET[:1], ScriptedPipeline(OUTPUTS), ScriptedProvider(error=RuntimeError("down")))
    assert (report.examples[0].faithfulness, report.examples[0].context_relevance) == (None, None)
    assert "mean_faithfulness" not in report.aggregates
    error = OSError("embedder down")
    with pytest.raises(OSError) as caught:
        await h.run(DATASET, ScriptedPipeline(OUTPUTS), embedder=Embedder(error=error))
    assert caught.value is error


async def test_run_edges(refusal_stand_in):
    pipeline = ScriptedPipeline({})
    with pytest.raises(ZeroDivisionError):
        await h.run([], pipeline)
    assert pipeline.questions == []
    with pytest.raises(AttributeError):
        await h.run([GoldenExample("q")], ScriptedPipeline({"q": ["not", "a", "mapping"]}))
    with pytest.raises(TypeError):
        await h.run([GoldenExample("q")], ScriptedPipeline({"q": {"source_ids": None}}))
    traps = await h.run([GoldenExample("q", unanswerable=True)], ScriptedPipeline({"q": {"answer": "yes"}}))
    assert "answerable_refusal_rate" not in traps.aggregates and traps.aggregates["unanswerable_answered_rate"] == 1.0


@pytest.mark.parametrize("k", ["2", 2.0, b"2"])
def test_a_cut_off_of_another_kind_is_refused_naming_k(k):
    for metric in (h._precision_at_k, h._recall_at_k):
        with pytest.raises(TypeError, match=r"^k must be an int or None, not \w+ \("):
            metric(["a", "b"], ["a"], k)
