import inspect
import math
import random
import re
import unicodedata

import pytest

from quarlo.runtime.knowledge.bm25_index import B, K1, BM25Index, bm25_term_score, tokenize


def python_tokens(text):
    return re.findall(r"\w+", text.lower())


@pytest.mark.parametrize(
    "text, tokens",
    [
        ("Hello, World! hello_world 42", ["hello", "world", "hello_world", "42"]),
        ("", []),
        ("Don't stop!", ["don", "t", "stop"]),
        ("State-of-the-art, version 2.0!", ["state", "of", "the", "art", "version", "2", "0"]),
        ("na\u00efve caf\u00e9", ["na\u00efve", "caf\u00e9"]),
        ("x\u00b2+y\u00b2", ["x\u00b2", "y\u00b2"]),
        ("\u0130stanbul", ["i", "stanbul"]),
    ],
)
def test_tokenize_cases(text, tokens):
    assert tokenize(text) == tokens


NON_ASCII = [
    "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.",  # capital sigma at word end becomes final sigma
    "\u03a3\u039f\u03a6\u0399\u0391\u03a3 \u03a3",
    "STRASSE Stra\u00dfe \ufb03 \u0130I\u0049\u0307",  # multi-character lower-casing
    "e\u0301cole cafe\u0301 \u0915\u093f\u0924\u093e\u092c",  # combining marks separate tokens
    "\u6771\u4eac\u90fd\u5e81\u3067\u4f1a\u8b70",  # a run of Japanese is one token
    "\u2167 \u00bd \u0663\u0664 \u2460\u2461 \u00b3",  # numerals, fractions, other digits
    "\u01c5\u01c8 \u1e9e \u0345x \u10a0",  # title case, capital sharp s, ypogegrammeni
    "a\ud800b \x00nul\x00 tab\tend ABC\ud800D\u00c9F",  # lone surrogate and NUL separate tokens
    "\U0001d400\U0001d7ce \U00010400\U00010428",  # astral letters and digits
]


@pytest.mark.parametrize("text", NON_ASCII)
def test_tokenize_matches_cpython(text):
    assert tokenize(text) == python_tokens(text)


def test_tokenize_matches_cpython_on_random_text():
    rng = random.Random(7)
    # Characters this interpreter's Unicode database knows, so both sides read them alike.
    pool = [chr(c) for c in range(0x20, 0x3000) if unicodedata.category(chr(c)) != "Cn"]
    pool += [" ", " ", "\u03a3", "\u0130", "\u0307"]
    for _ in range(300):
        text = "".join(rng.choice(pool) for _ in range(rng.randint(0, 40)))
        assert tokenize(text) == python_tokens(text), repr(text)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((1, 1, 2, 3, 3.0), math.log(2)),
        ((2, 1, 10, 5, 10.0), 3.391370493089712),
        ((3, 2, 4, 8, 4.0), 0.9241962407465937),
        ((1, 1, 1, 4, 4.0), 0.28768207245178085),
        ((0, 1, 2, 3, 3.0), 0.0),
    ],
)
def test_term_score(args, expected):
    assert bm25_term_score(*args) == pytest.approx(expected, rel=1e-15)


def test_term_score_defaults_and_zero_avgdl():
    assert (K1, B) == (1.5, 0.75)
    assert bm25_term_score(1, 1, 2, 3, 3.0, k1=K1, b=B) == bm25_term_score(1, 1, 2, 3, 3.0)
    with pytest.raises(ZeroDivisionError):
        bm25_term_score(1, 1, 2, 3, 0.0)


def test_example_corpus():
    index = BM25Index()
    index.set("c1", "The cat sat on the mat", "s1")
    index.set("c2", "A cat!", "s1")
    assert (index.n_docs, index.avgdl) == (2, 4.0)
    assert dict(index.postings("the")) == {"c1": 2}
    assert dict(index.postings("cat")) == {"c1": 1, "c2": 1}
    assert (index.seq("c1"), index.seq("c2")) == (0, 1)
    score = lambda term, chunk: bm25_term_score(index.postings(term)[chunk], index.df(term), index.n_docs,
                                                index.doc_len(chunk), index.avgdl)
    assert score("cat", "c2") == pytest.approx(0.23525362166961883)
    assert score("cat", "c1") == pytest.approx(0.1488339239134323)
    assert score("the", "c1") == pytest.approx(0.8531042222276249)


def test_new_index():
    index = BM25Index()
    assert (index.n_docs, index.avgdl, index.stats()) == (0, 0.0, {"n_docs": 0, "avgdl": 0.0, "total_len": 0})
    assert list(index.stats()) == ["n_docs", "avgdl", "total_len"]
    assert index.df("x") == 0 and index.postings("x") == {} and index.source_ids() == set()
    assert not index.covers_corpus(set()) and not index.covers_corpus({"a"})
    assert index.seq("never") == 0 and index.doc_len("never") == 0
    index.remove("never")
    assert index.n_docs == 0


def test_replacing_text_and_empty_documents():
    index = BM25Index()
    index.set("c1", "old words here", "s1")
    index.set("c1", "new", "s1")
    assert (index.n_docs, index.seq("c1"), index.stats()["total_len"]) == (1, 0, 1)
    assert index.df("old") == 0 and index.postings("old") == {}
    index.set("c2", "!!! ...")
    assert (index.n_docs, index.doc_len("c2"), index.avgdl) == (2, 0, 0.5)


def test_sources_and_coverage():
    index = BM25Index()
    index.set("c1", "x", "s1")
    index.set("c1", "x", "s2")
    assert index.source_ids() == {"s2"}
    index.set("c1", "x")
    assert index.source_ids() == set() and not index.covers_corpus({"s1", "s2"})
    index = BM25Index()
    index.set("a1", "x", "a")
    index.set("b1", "y", "b")
    assert index.covers_corpus({"a", "b"}) and index.covers_corpus({"a", "b", "c"}) and not index.covers_corpus({"a"})
    index.set("n", "z")
    assert not index.covers_corpus({"a", "b"})
    index._set_source("n", "a")
    assert index.covers_corpus(["a", "b"])


class Folded(str):
    """A source id that compares equal to any case of itself."""

    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()

    def __hash__(self):
        return hash(self.lower())


@pytest.mark.parametrize("requested, covers", [
    ({"caf\u00e9", "s\ud800"}, True),
    (frozenset({"caf\u00e9", "s\ud800", "other"}), True),
    ({"caf\u00e9"}, False),
    ({"cafe\u0301", "s\ud800"}, False),  # the decomposed form is another text
    ({Folded("CAF\u00c9"), "s\ud800"}, True),  # a member's own equality is asked
    ({"caf\u00e9", "s\ud800", 3}, True),
    ({"caf\u00e9": 1, "s\ud800": 2}, True),
])
def test_coverage_by_any_container_of_ids(requested, covers):
    index = BM25Index()
    index.set("c1", "x", "caf\u00e9")
    index.set("c2", "y", "s\ud800")
    assert index.covers_corpus(requested) is covers


def test_ordinals():
    index = BM25Index()
    index.set("c1", "a")
    index.remove("c1", forget_ordinal=False)
    assert index.seq("c1") == 0 and index.n_docs == 0
    index.set("c2", "b")
    index.set("c1", "a")
    assert (index.seq("c1"), index.seq("c2")) == (0, 1)
    index.remove("c1")
    index.set("c1", "a")
    assert index.seq("c1") == 2
    index.remove("c1", forget_ordinal=False)
    index.remove("c1")
    assert index.seq("c1") == 0
    with pytest.raises(TypeError):
        index.remove("c1", False)


def test_postings_is_a_live_read_only_view():
    index = BM25Index()
    index.set("c1", "cat cat", "s")
    view = index.postings("cat")
    index.set("c2", "cat")
    assert dict(view) == {"c1": 2, "c2": 1} and len(view) == 2
    assert view["c1"] == 2 and "c2" in view and "zz" not in view and view.get("zz", 0) == 0
    assert sorted(view.items()) == [("c1", 2), ("c2", 1)] and view == {"c1": 2, "c2": 1}
    with pytest.raises(KeyError):
        view["zz"]
    with pytest.raises(TypeError):
        view["c3"] = 1
    index.remove("c1")
    assert dict(view) == {"c2": 1}
    index.remove("c2")
    assert dict(view) == {} and index.postings("cat") == {}


@pytest.mark.parametrize("removed", [[3], [0, 5, 9, 17], list(range(0, 40, 2)), list(range(39))])
def test_postings_view_after_removals_in_a_long_list(removed):
    # Removals leave entries behind in the term's list for a while: the view, the document
    # frequency and the ranking never see them.
    index = BM25Index()
    for i in range(40):
        index.set(f"c{i}", "cat " * (1 + i % 3) + "dog")
    view = index.postings("cat")
    for i in removed:
        index.remove(f"c{i}")
    kept = {f"c{i}": 1 + i % 3 for i in range(40) if i not in removed}
    assert dict(view) == kept and len(view) == len(kept) and sorted(view) == sorted(kept)
    assert index.df("cat") == len(kept) and all(f"c{i}" not in view for i in removed)
    index.set("c3", "cat cat cat cat")
    assert view["c3"] == 4 and index.df("cat") == len(kept | {"c3": 4})


def test_surrogates_and_argument_types():
    index = BM25Index()
    index.set("id\ud800", "word\udc00word", "src\ud800")
    assert dict(index.postings("word")) == {"id\ud800": 2}
    assert index.source_ids() == {"src\ud800"}
    with pytest.raises(TypeError, match="chunk_id must be str"):
        index.set(1, "x")
    with pytest.raises(TypeError, match="text must be str"):
        index.set("c", None)


@pytest.mark.parametrize("call, message", [
    (lambda i: i.set("c"), r"missing 1 required positional argument: 'text'"),
    (lambda i: i.set(text="x"), r"missing 1 required positional argument: 'chunk_id'"),
    (lambda i: i.set("c", "x", "s", "extra"), r"takes from 3 to 4 positional arguments but 5 were given"),
    (lambda i: i.set("c", "x", chunk_id="d"), r"got multiple values for argument 'chunk_id'"),
    (lambda i: i.set("c", "x", source="s"), r"got an unexpected keyword argument 'source'"),
    (lambda i: i.remove(), r"missing 1 required positional argument: 'chunk_id'"),
    (lambda i: i.remove("c", True), r"takes 2 positional arguments but 3 were given"),
    (lambda i: i.set("c", "x", source_id=3), r"source_id must be str"),
])
def test_set_and_remove_argument_errors_leave_the_index_as_it_was(call, message):
    index = BM25Index()
    index.set("c", "kept words", "s")
    with pytest.raises(TypeError, match=message):
        call(index)
    assert index.n_docs == 1 and index.df("kept") == 1 and index.source_ids() == {"s"}


def test_set_and_remove_by_keyword_and_their_signatures():
    index = BM25Index()
    index.set(text="alpha beta", chunk_id="c1", source_id="s")
    index.set("c2", text="alpha")
    assert index.df("alpha") == 2 and index.source_ids() == {"s"}
    index.remove(chunk_id="c2", forget_ordinal=False)
    assert index.df("alpha") == 1 and index.seq("c2") == 1
    index.set("c2", "alpha")
    assert index.seq("c2") == 1  # its ordinal was kept
    index.remove("c2", forget_ordinal=0)
    assert index.df("alpha") == 1 and index.seq("c2") == 1
    assert str(inspect.signature(BM25Index.set)) == "(self, /, chunk_id, text, source_id=None)"
    assert str(inspect.signature(BM25Index.remove)) == "(self, /, chunk_id, *, forget_ordinal=True)"
    with pytest.raises(TypeError):
        BM25Index.set(object(), "c", "x")


def test_statistics_follow_random_churn():
    rng = random.Random(3)
    words = ["alpha", "beta", "Gamma", "delta", "\u03a3\u03bf\u03c6\u03af\u03b1", "42"]
    index, texts = BM25Index(), {}
    for _ in range(2000):
        cid = f"c{rng.randrange(40)}"
        if rng.random() < 0.25:
            index.remove(cid, forget_ordinal=rng.random() < 0.5)
            texts.pop(cid, None)
        else:
            texts[cid] = " ".join(rng.choice(words) for _ in range(rng.randrange(6)))
            index.set(cid, texts[cid], f"s{rng.randrange(3)}")
    tokens = {cid: python_tokens(t) for cid, t in texts.items()}
    assert index.n_docs == len(texts)
    assert index.stats()["total_len"] == sum(len(t) for t in tokens.values())
    for term in {t for ts in tokens.values() for t in ts} | {"missing"}:
        expected = {cid: ts.count(term) for cid, ts in tokens.items() if term in ts}
        assert dict(index.postings(term)) == expected
        assert index.df(term) == len(expected)
    for cid, ts in tokens.items():
        assert index.doc_len(cid) == len(ts)


def test_a_term_emptied_and_brought_back():
    index = BM25Index()
    index.set("c1", "rare common")
    index.set("c2", "common")
    view = index.postings("rare")
    index.remove("c1")
    assert index.df("rare") == 0 and index.postings("rare") == {}
    assert dict(view) == {} and len(view) == 0 and "c1" not in view
    index.set("c3", "rare rare")
    index.set("c1", "rare")
    assert dict(view) == {"c3": 2, "c1": 1} and index.df("rare") == 2 and index.seq("c1") == 3


def test_replacing_the_same_ids_keeps_the_index_bounded():
    # Every text holds a word no other text has, which leaves the index with the next replacement.
    index = BM25Index()
    most_terms = 0
    for step in range(20000):
        index.set(f"c{step % 40}", f"u{step} shared", "s")
        if step >= 8000:
            most_terms = max(most_terms, index._slots[1])
    chunks, terms = index._slots
    assert chunks == 40 and most_terms < 5000
    assert index.df("shared") == 40 and index.df("u19999") == 1 and index.df("u0") == 0
