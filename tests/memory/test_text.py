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


def neumaier(terms):
    """The sum every routine of the module forms: index order, Neumaier compensation added once."""
    s = c = 0.0
    for x in terms:
        t = s + x
        c += (s - t) + x if abs(s) >= abs(x) else (x - t) + s
        s = t
    return s + c if c != 0.0 and math.isfinite(c) else s


def adversarial_rows(dim, rng):
    big = [rng.choice((1e16, -1e16, 3e15)) for _ in range(dim)]
    rows = [
        [rng.uniform(-1, 1) * 10 ** rng.randint(-150, 150) for _ in range(dim)],  # wide magnitudes
        [x if i % 2 else -x for i, x in enumerate(big)],  # large values that cancel
        [(-1) ** i * 1e16 + (i % 3) for i in range(dim)],  # small residue under cancelling terms
        [5e-324 * rng.randint(1, 9) for _ in range(dim)],  # subnormal values
        [1e-160 * rng.uniform(-1, 1) for _ in range(dim)],  # products that underflow
        [0.0] * dim,
        [-0.0 if i % 2 else 0.0 for i in range(dim)],
        [1e300 * rng.uniform(0.5, 1) for _ in range(dim)],  # products that overflow
        [math.nan if i == dim // 2 else 1.0 for i in range(dim)],
        [math.inf if i == 0 else -1.0 for i in range(dim)],
        [math.inf if i % 2 else -math.inf for i in range(dim)],
    ]
    rows += [[rng.gauss(0, 1) * 10 ** rng.randint(-8, 8) for _ in range(dim)] for _ in range(21)]
    return rows


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


# Widths around the eight-lane blocks the batch scorer works in; 32 rows go through the batch
# kernel and the last ones through the one-row path.
@pytest.mark.parametrize("dim", [1, 5, 8, 13, 64, 385])
def test_scores_are_the_compensated_index_order_sums_on_adversarial_vectors(dim):
    import array

    rng = random.Random(dim)
    rows = adversarial_rows(dim, rng)
    query = [rng.uniform(-1, 1) * 10 ** rng.randint(-3, 3) for _ in range(dim)]
    query[0] = 1e16
    query[-1] = -1e16 if dim > 1 else 1e16
    s = T.CosineScorer(query)
    qnorm = math.sqrt(neumaier(x * x for x in query))
    assert s.query_norm == qnorm
    norms = [math.sqrt(neumaier(x * x for x in r)) for r in rows]
    assert all(same(T.vector_norm(r), n) for r, n in zip(rows, norms))
    expected = []
    for r, n in zip(rows, norms):
        dot = neumaier(q * x for q, x in zip(query, r))
        expected.append(0.0 if n == 0.0 else dot / (qnorm * n))
    flat = array.array("d", [x for r in rows for x in r])
    matrix = memoryview(flat).cast("B").cast("d", (len(rows), dim))
    stored = memoryview(array.array("d", norms))
    for got in (s.score_many(matrix, stored), s.score_many(matrix, norms), s.score_many(rows, norms),
                [s.score(r, n) for r, n in zip(rows, norms)]):
        assert all(same(g, e) for g, e in zip(got, expected)), [(i, g, e) for i, (g, e) in
                                                                enumerate(zip(got, expected)) if not same(g, e)]
    assert all(same(a, b) for a, b in zip(s.score_many(matrix), [T.cosine_similarity(query, r) for r in rows]))
    # Against the exactly rounded sum of the same products: the compensated sum's bound,
    # 2u|sum| + n u^2 sum|p| (u the unit round-off), with room for the final division.
    u = 2.0 ** -53
    for r, n, score in zip(rows, norms, expected):
        products = [q * x for q, x in zip(query, r)]
        if n == 0.0 or not all(math.isfinite(p) for p in products) or not math.isfinite(math.fsum(products)):
            continue
        exact = math.fsum(products)
        bound = 2 * u * abs(exact) + dim * u * u * math.fsum(abs(p) for p in products)
        assert abs(score * (qnorm * n) - exact) <= bound + 4 * u * abs(score * (qnorm * n)) + 1e-300
