"""Text and vector helpers, checked against Python's own re / str.lower and closed forms."""
import asyncio
import math
import random
import re
import sys
import unicodedata

import pytest

from quarlo.memory import text as T

WORDS = [
    "Grüße", "STRASSE", "Ωμέγα", "ΣΊΣΥΦΟΣ", "ΌΣΟΣ ΟΔΟΣ", "İstanbul", "ǅemal", "Ǆ", "東京タワー", "한국어",
    "مرحبا بالعالم", "नमस्ते", "x²³", "½¾", "ⅫⅣ", "café", "cafe\u0301", "a_1", "don't", "naïve—coöp",
    "ﬁne", "ẞig", "\u00a0spaced\u3000out\u2028line", "tab\tsep\x1cinfo\x85next", "١٢٣ ٤٥", "𝔘𝔫𝔦𝔠𝔬𝔡𝔢",
    "emoji🙂mid", "ſ", "K", "Å", "", "!!!", "  ", "ǈ", "Ⓐbc", "ⅰⅱ",
]


def py_normalize(s):
    s = s.lower()
    s = re.sub(r"[^\w\s]", " ", s)
    s = re.sub(r"\s+", " ", s)
    return s.strip()


@pytest.mark.parametrize("word", WORDS)
def test_tokenize_and_normalize_match_python(word):
    assert T.tokenize(word) == re.findall(r"\w+", word.lower())
    assert T.normalize(word) == py_normalize(word)


def test_random_unicode_text_matches_python():
    rng = random.Random(7)
    alphabet = [chr(c) for c in range(0x20, 0x3000) if unicodedata.category(chr(c)) != "Cs"]
    alphabet += ["\u3000", "\u2028", "Σ", "İ", "\U0001d518", "\U0001f600", "_"]
    for _ in range(300):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        if unicodedata.unidata_version != "14.0.0" and any(ord(c) > 0x2fff for c in s):
            continue
        assert T.tokenize(s) == re.findall(r"\w+", s.lower()), s
        assert T.normalize(s) == py_normalize(s), s


def test_spec_examples():
    assert T.normalize("  Hello,   WORLD!\tfoo_bar ") == "hello world foo_bar"
    assert T.normalize("") == "" and T.normalize("?!.,") == ""
    assert T.tokenize("Don't stop-me now") == ["don", "t", "stop", "me", "now"]
    assert T.tokenize("a_1") == ["a_1"] and T.tokenize("...") == []
    assert T.tokenize("ΣΑΣ") == ["σας"]  # final sigma


def test_bad_text():
    with pytest.raises(AttributeError):
        T.tokenize(3)
    with pytest.raises(TypeError):
        T.tokenize()
    # Text without a UTF-8 form is refused with the one reason every strict reader gives.
    with pytest.raises(UnicodeEncodeError, match="text holds a lone surrogate") as caught:
        T.tokenize("a \ud800 b")
    assert caught.value.start == 2


def test_token_overlap():
    assert T.token_overlap_score(["a", "a", "b"], "A c") == pytest.approx(2 / 3)
    assert T.token_overlap_score([], "anything") == 0.0
    assert T.token_overlap_score(["A"], "a") == 0.0
    assert T.token_overlap_score(["grüße"], "GRÜSSE grüße") == 1.0


def test_idf():
    assert T.idf_weights([]) == {}
    assert T.idf_weights([["a"], ["a", "b"]]) == {"a": 0.1823215567939546, "b": 0.6931471805599453}
    assert T.idf_weights([["a", "a", "a"]]) == {"a": 0.28768207245178085}
    assert T.idf_weights([[], ["x"]]) == {"x": math.log(2)}
    assert T.idf_from_token_sets([["a", "a", "a"]]) == {"a": 0.0}
    assert T.idf_from_token_sets([{"a"}, {"a", "b"}, set()]) == {
        "a": math.log(1 + 1.5 / 2.5), "b": math.log(1 + 2.5 / 1.5)}


@pytest.mark.parametrize("a, b, expected", [
    ([1, 2], [1, 2, 3], 0.0), ([], [], 0.0), ([0, 0], [1, 1], 0.0), ([1, 0], [-1, 0], -1.0),
    ([1, 2], [3, 4], 0.9838699100999074)])
def test_cosine(a, b, expected):
    assert T.cosine_similarity(a, b) == expected


def test_norm_and_compensation():
    assert T.vector_norm([3, 4]) == 5.0 and T.vector_norm([]) == 0.0
    if sys.version_info >= (3, 12):
        v = [1e16, 1.0, -1e16, 3.25]
        assert T.vector_norm(v) == math.sqrt(sum(x * x for x in v))
    with pytest.raises(TypeError):
        T.vector_norm(["a"])
    with pytest.raises(TypeError):
        T.vector_norm(5)


def test_cosine_scorer():
    q = [3, 4]
    s = T.CosineScorer(q)
    assert s.query_norm == 5.0 and s._dim == 2 and s._query is q and s._norm == 5.0
    assert [s.score([3, 4]), s.score([3, 4], 10.0), s.score([1, 2, 3]), s.score([0, 0]), s.score([3, 4], 0.0)] == [
        1.0, 0.5, 0.0, 0.0, 0.0]
    assert T.CosineScorer([]).score([]) == 0.0 and T.CosineScorer([0, 0]).score([1, 1]) == 0.0
    with pytest.raises(AttributeError):
        s.extra = 1
    with pytest.raises(TypeError):
        T.CosineScorer()


def test_scorer_equals_cosine_and_batch_equals_single():
    rng = random.Random(3)
    q = [rng.uniform(-1, 1) for _ in range(17)]
    rows = [[rng.uniform(-1, 1) for _ in range(17)] for _ in range(41)] + [[0.0] * 17, [1.0] * 16]
    s = T.CosineScorer(q)
    singles = [s.score(r) for r in rows]
    assert singles == [T.cosine_similarity(q, r) for r in rows]
    assert s.score_many(rows) == singles
    norms = [T.vector_norm(r) for r in rows]
    assert s.score_many(rows, norms) == [s.score(r, n) for r, n in zip(rows, norms)]
    import array
    flat = array.array("d", [x for r in rows[:41] for x in r])
    buffer = memoryview(flat).cast("B").cast("d", (41, 17))
    assert s.score_many(buffer) == singles[:41]
    assert s.score_many(buffer, norms[:41]) == singles[:41]
    with pytest.raises(ValueError):
        s.score_many(buffer, norms)


class Embedder:
    def __init__(self, result, **flags):
        self.result, self.calls = result, 0
        self.__dict__.update(flags)

    async def embed(self, text):
        self.calls += 1
        await asyncio.sleep(0)
        return self.result


async def test_embed_query():
    unfitted = Embedder([1.0], needs_corpus_fit=True, is_fitted=False)
    assert await T.embed_query(unfitted, "q") == [] and unfitted.calls == 0
    vec = [0.5, 0.5]
    plain = Embedder(vec)
    assert await T.embed_query(plain, "q") is vec and plain.calls == 1
    for bad in (None, [], [0.0, 0.0], [1.0, math.nan]):
        assert await T.embed_query(Embedder(bad), "q") == []

    class Failing:
        async def embed(self, text):
            raise RuntimeError("down")

    with pytest.raises(RuntimeError):
        await T.embed_query(Failing(), "q")
    with pytest.raises(AttributeError):
        await T.embed_query(object(), "q")


def test_score_many_over_a_numpy_matrix():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(1)
    matrix = rng.standard_normal((1000, 64))
    matrix[3] = 0.0
    query = rng.standard_normal(64).tolist()
    s = T.CosineScorer(query)
    norms = np.sqrt((matrix * matrix).sum(axis=1))
    got = s.score_many(matrix, norms)
    assert got[3] == 0.0
    assert got == [s.score(row, n) for row, n in zip(matrix.tolist(), norms.tolist())]
    assert np.allclose(got, (matrix @ np.asarray(query)) / (np.where(norms == 0, 1, norms) * s.query_norm))
    with pytest.raises(ValueError):
        s.score_many(matrix.astype(np.float32))
    assert s.score_many(np.zeros((2, 3))) == [0.0, 0.0]
