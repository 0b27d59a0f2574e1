"""The TF-IDF embedder and its model file."""
import asyncio
import json
import math
import os
import random

import pytest

from quarlo.embedding import EmbeddingProvider
from quarlo.embedding.tfidf import TFIDFEmbedding

import recorded


def nonzero(vector):
    return {i: x for i, x in enumerate(vector) if x}


@pytest.fixture
async def apple():
    e = TFIDFEmbedding()
    await e.fit(["apple", "apple pie"])
    return e


def test_new_embedder():
    e = TFIDFEmbedding()
    assert (e.dimensions, e.needs_corpus_fit, e.is_fitted) == (128, True, False)
    assert isinstance(e, EmbeddingProvider)


@pytest.mark.parametrize("text, tokens", [
    ("Pie, apple", ["pie,", "apple"]),
    ("  a b c  ", []),
    ("cat\u00a0DOG\u3000x\u2028yy\u200bzz", ["cat", "dog", "yy\u200bzz"]),
    ("ΟΔΟΣ İstanbul ÉÉ", ["οδος", "i\u0307stanbul", "éé"]),
    ("apple apple, apple", ["apple", "apple,", "apple"]),
])
def test_tokenize_matches_python_lower(text, tokens):
    e = TFIDFEmbedding()
    assert e._tokenize(text) == tokens
    assert tokens == [p.lower() for p in text.split() if len(p) >= 2]


async def test_fit_tables_and_vectors(apple):
    assert apple._vocab == {"apple": 0, "pie": 1}
    assert apple._idf == {"apple": 0.5945348918918356, "pie": 1.0}
    v = await apple.embed("apple pie pie")
    assert len(v) == 128 and set(nonzero(v)) == {0, 1}
    assert v[0] == pytest.approx(0.2849, abs=1e-4) and v[1] == pytest.approx(0.9585, abs=1e-4)
    assert nonzero(await apple.embed("Pie, apple")) == {0: 1.0}
    assert nonzero(await apple.embed("zzz qqq")) == {}


async def test_first_embed_fits_on_its_own_text(caplog):
    e = TFIDFEmbedding()
    with caplog.at_level("WARNING", logger="quarlo.embedding.tfidf"):
        v = await e.embed("hello world")
    assert [r.name for r in caplog.records] == ["quarlo.embedding.tfidf"]
    assert e.is_fitted and e._idf == {"hello": 0.3068528194400547, "world": 0.3068528194400547}
    assert nonzero(v) == {0: pytest.approx(1 / math.sqrt(2)), 1: pytest.approx(1 / math.sqrt(2))}
    assert nonzero(await e.embed("other words")) == {}


async def test_batch_fits_over_its_texts_once():
    e = TFIDFEmbedding(dimensions=2)
    vs = await e.batch(["a1 b1 c1", "a1 b1", "a1", "x"])
    assert len(vs) == 4 and all(len(v) == 2 for v in vs) and vs[3] == [0.0, 0.0]
    assert e._vocab == {"a1": 0, "b1": 1} and set(e._idf) == {"a1", "b1", "c1"}
    await e.batch(["zz yy"])
    assert e._vocab == {"a1": 0, "b1": 1}
    await e.fit(["zz yy"])
    assert e._vocab == {"zz": 0, "yy": 1} and "a1" not in e._idf


async def test_empty_cases():
    e = TFIDFEmbedding()
    assert await e.batch([]) == [] and e.is_fitted and e._vocab == {}
    assert await e.embed("apple") == [0.0] * 128
    zero = TFIDFEmbedding(dimensions=0)
    assert await zero.embed("apple pie") == []


async def test_large_batch_runs_off_the_loop_and_matches_inline():
    corpus = [f"doc{i % 300} shared word{i % 17} {'filler ' * 30}" for i in range(3000)]
    big = TFIDFEmbedding(dimensions=64)
    small = TFIDFEmbedding(dimensions=64)
    vectors = await big.batch(corpus)
    await small.fit(corpus)
    assert vectors[:5] == [await small.embed(t) for t in corpus[:5]]


@pytest.mark.parametrize("bad", [["ok", 3], "a string"])
async def test_bad_input_names_the_value(bad):
    with pytest.raises(TypeError):
        await TFIDFEmbedding().batch(bad)


async def test_text_with_a_lone_surrogate_is_refused_by_name():
    # The vocabulary is saved as JSON and read back as str: its words must be valid UTF-8.
    e = TFIDFEmbedding()
    with pytest.raises(UnicodeEncodeError, match=r"texts\[1\] holds a lone surrogate") as info:
        await e.batch(["fine", "bad \ud800"])
    assert info.value.start == 4
    with pytest.raises(UnicodeEncodeError, match="text holds a lone surrogate"):
        await e.embed("\udfff")


async def test_save_format_and_round_trip(apple, tmp_path):
    path = tmp_path / "m.json"
    apple.save(str(path))
    data = path.read_bytes()
    assert data == b'{"vocab": {"apple": 0, "pie": 1}, "idf": {"apple": 0.5945348918918356, "pie": 1.0}}'
    other = TFIDFEmbedding()
    other.load(path)
    assert other.is_fitted and other._vocab == apple._vocab and other._idf == apple._idf
    for text in ["apple pie pie", "pie", "apple apple pie"]:
        assert await other.embed(text) == await apple.embed(text)
    wide = TFIDFEmbedding(dimensions=300)
    wide.load(path)
    assert nonzero(await wide.embed("apple pie pie")) == nonzero(await apple.embed("apple pie pie"))
    assert list(tmp_path.iterdir()) == [path]


async def test_unfitted_save_and_unicode_words(tmp_path):
    path = tmp_path / "empty.json"
    TFIDFEmbedding().save(path)
    assert path.read_text() == '{"vocab": {}, "idf": {}}'
    e = TFIDFEmbedding()
    e.load(path)
    assert e.is_fitted and await e.embed("anything here") == [0.0] * 128
    u = TFIDFEmbedding()
    await u.fit(["café \U0001F600x", "café"])
    u.save(path)
    text = path.read_text()
    assert "caf\\u00e9" in text and "\\ud83d\\ude00x" in text and text.isascii()
    back = TFIDFEmbedding()
    back.load(path)
    assert back._vocab == u._vocab == json.loads(text)["vocab"]


@pytest.mark.parametrize("content, error, message", [
    ('{"idf": {}}', KeyError, 'has no "vocab" table'),
    ('{"vocab": {}}', KeyError, 'has no "idf" table'),
    ('[1, 2]', TypeError, "object"),
    ('{"vocab": ', json.JSONDecodeError, "model file"),
    ('{"vocab": {"w": 200}, "idf": {}}', ValueError, "dimensions=201"),
    ('{"vocab": {"w": 1, "v": 1}, "idf": {}}', ValueError, "twice"),
    ('{"vocab": {"w": 1.5}, "idf": {}}', ValueError, "integer"),
    ('{"vocab": {}, "idf": {"w": "x"}}', ValueError, "number"),
])
async def test_bad_files_leave_the_embedder_unchanged(apple, tmp_path, content, error, message):
    path = tmp_path / "bad.json"
    path.write_text(content)
    before = (apple._vocab, apple._idf)
    with pytest.raises(error, match=message):
        apple.load(path)
    assert (apple._vocab, apple._idf) == before and apple.is_fitted


@pytest.mark.parametrize("content, line, column", [('{"vocab": {"a": 0}, "idf": {"a": 1.0}', 1, 38),
                                                   ('{"vocab": {},\n "idf": xyz}', 2, 9)])
def test_corrupted_file_names_the_file_and_the_position(tmp_path, content, line, column):
    path = tmp_path / "model.json"
    path.write_text(content)
    with pytest.raises(json.JSONDecodeError) as raised:
        TFIDFEmbedding().load(path)
    text = str(raised.value)
    assert "json.exception" not in text and repr(str(path)) in text and "is not valid JSON" in text
    assert (raised.value.lineno, raised.value.colno) == (line, column)


@pytest.mark.parametrize(("content", "start", "reason"), [
    (b'{"vocab": {"caf\xe9": 0}, "idf": {}}', 15, "invalid continuation byte"),
    (b'{"vocab": {}, "idf": {"\xff": 1.0}}', 23, "invalid start byte"),
    (b'{"vocab": {"\xed\xa0\x80": 0}, "idf": {}}', 12, "invalid continuation byte"),  # a lone surrogate
    (b'{"vocab": {}, "idf": {}} \xe2\x82', 25, "unexpected end of data"),
])
async def test_file_that_is_not_utf8_names_the_file_and_the_byte(apple, tmp_path, content, start, reason):
    path = tmp_path / "model.json"
    path.write_bytes(content)
    before = (apple._vocab, apple._idf)
    with pytest.raises(UnicodeDecodeError) as raised:
        apple.load(path)
    error = raised.value
    assert (error.encoding, error.object, error.start) == ("utf-8", content, start)
    assert error.reason == f"TF-IDF model file {str(path)!r} is not UTF-8 text ({reason})"
    assert (apple._vocab, apple._idf) == before


def test_file_errors(tmp_path):
    fresh = TFIDFEmbedding()
    with pytest.raises(FileNotFoundError):
        fresh.load(tmp_path / "missing.json")
    assert not fresh.is_fitted
    with pytest.raises(FileNotFoundError):
        fresh.save(tmp_path / "no-dir" / "m.json")
    assert os.listdir(tmp_path) == []


async def test_save_replaces_existing_file_whole(apple, tmp_path):
    path = tmp_path / "m.json"
    path.write_text("x" * 10000)
    apple.save(path)
    assert len(path.read_bytes()) == 83


def test_tokenize_agrees_with_python_on_random_text():
    import random
    rng = random.Random(7)
    spaces = [chr(c) for c in range(0x110000) if chr(c).isspace()]
    assert len(spaces) == 29
    pool = spaces + list("aZé ΣσςİIΑΩ.,!1") + ["\U0001F600", "\u0307", "ǅ"]
    e = TFIDFEmbedding()
    for _ in range(500):
        text = "".join(rng.choice(pool) for _ in range(rng.randint(0, 30)))
        assert e._tokenize(text) == [p.lower() for p in text.split() if len(p) >= 2], repr(text)


def tfidf_corpus(rng, n, vocabulary):
    words = [f"w{i}" for i in range(vocabulary)] + ["Straße", "ΣΊΣΥΦΟΣ", "café,", "東京都", "İI", "a"]
    weights = [1.0 / (i + 1) for i in range(vocabulary)] + [0.002] * 6
    return [" ".join(rng.choices(words, weights, k=rng.randint(0, 60))) for _ in range(n)]


async def tfidf_outputs():
    """Fits of several sizes (vocabularies past the word table's first size, ties in frequency at the
    cut) and the vectors of texts with known, unknown and repeated words."""
    rng = random.Random(19)
    out = []
    for n, vocabulary, dimensions in [(50, 40, 16), (400, 3000, 128), (1200, 5000, 600), (300, 200, 500)]:
        corpus = tfidf_corpus(rng, n, vocabulary)
        e = TFIDFEmbedding(dimensions=dimensions)
        await e.fit(corpus)
        probes = corpus[:6] + tfidf_corpus(rng, 3, vocabulary * 2) + ["", "w0 w0 w0 unknown"]
        vectors = await e.batch(probes)
        out.append([n, vocabulary, dimensions, [list(p) for p in sorted(e._vocab.items())],
                    [list(p) for p in sorted(e._idf.items())],
                    [nonzero_pairs(v) for v in vectors]])
    return out


def nonzero_pairs(vector):
    return [[i, x] for i, x in enumerate(vector) if x]


async def test_fits_and_vectors_are_as_recorded():
    assert await tfidf_outputs() == recorded.load(__file__)["tfidf"]


if __name__ == "__main__":
    recorded.write(__file__, {"tfidf": asyncio.run(tfidf_outputs())})
