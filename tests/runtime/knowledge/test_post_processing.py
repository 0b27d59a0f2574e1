"""Result post-processing: configuration, deduplication, overlap trimming (checked against CPython's
difflib), score and citation normalisation, and the chain."""
import asyncio
import dataclasses
import difflib
import random

import pytest

from knowledge_standins import chunk, source
from loop_steps import LoopPasses
from quarlo.runtime.knowledge.contracts import Citation, KnowledgeChunk, RetrievalCandidate
from quarlo.runtime.knowledge.processing import (
    CitationNormalizer,
    ContentDeduplicator,
    MetadataNormalizer,
    OverlapTrimmer,
    PostProcessingConfig,
    PostProcessor,
    ResultPostProcessingPipeline,
)
from quarlo.runtime.knowledge.processing.post import _sequence_match


def cand(cid, content, sid="s1", score=0.5, citation=None):
    c = chunk(cid, content, sid)
    c.citation = citation
    return RetrievalCandidate(c, score, source(sid), "semantic")


def contents(candidates):
    return [c.chunk.content if isinstance(c, RetrievalCandidate) else c for c in candidates]


def test_config_defaults_and_names():
    c = PostProcessingConfig()
    assert (c.enable_deduplication, c.enable_overlap_trimming, c.enable_metadata_normalization,
            c.enable_citation_normalization, c.overlap_threshold, c.max_overlap_chars) == (True, True, True, True,
                                                                                          0.7, 100)
    names = [p.name for p in ResultPostProcessingPipeline().set_default_processors()._processors]
    assert names == ["content_deduplication", "overlap_trimming", "metadata_normalization", "citation_normalization"]
    assert all(isinstance(p, PostProcessor) for p in ResultPostProcessingPipeline().set_default_processors()._processors)


# ---- deduplication ----


async def test_deduplication_keeps_first_of_each_text():
    d = ContentDeduplicator()
    a, b, c, e = cand("a", "same"), cand("b", "same", "s2", 0.99), cand("c", "Same"), cand("e", "same ")
    got = await d.process([a, b, c, e], PostProcessingConfig())
    assert got == [a, c, e] and got[0] is a
    assert await d.process([], PostProcessingConfig()) == []
    given = [a, b]
    assert await d.process(given, PostProcessingConfig(enable_deduplication=False)) is given

    class NoContent:
        def __str__(self):
            return "text form"

    odd = RetrievalCandidate(NoContent(), 0.1, source("s"), "x")
    assert d._extract_content(odd) == str(odd)
    assert len(await d.process([odd, odd], PostProcessingConfig())) == 1
    with pytest.raises(TypeError):
        await d.process([KnowledgeChunk("x", None, "s", "t", 0, 0.0)], PostProcessingConfig())
    with pytest.raises(UnicodeEncodeError):
        await d.process([cand("s", "bad \ud800")], PostProcessingConfig())


# ---- overlap trimming against difflib ----


def reference_trim(text, previous, threshold=0.7, max_chars=100):
    """The trimming rule written over CPython's difflib, the behaviour the trimmer must match."""
    max_check = min(max_chars, len(text), len(previous))
    if max_check == 0:
        return text
    for length in range(max_check, 0, -1):
        suffix, prefix = previous[-length:], text[:length]
        if difflib.SequenceMatcher(None, suffix, prefix).ratio() >= threshold:
            blocks = difflib.SequenceMatcher(None, suffix, prefix).get_matching_blocks()
            if blocks:
                largest = max(blocks, key=lambda b: b.size)
                if largest.size > 0:
                    return text[largest.size:]
    return text


@pytest.mark.parametrize(
    "previous, text, expected",
    [("this is the end of part one", "the end of part one continues here", " continues here"),
     ("alpha beta gamma", "xbeta gamma delta", "a delta"),
     ("abc", "xyz", "xyz"), ("", "abc", "abc"), ("abc", "", ""), ("same", "same", "")],
)
def test_trim_examples(previous, text, expected):
    assert OverlapTrimmer()._trim_overlap(text, previous, PostProcessingConfig()) == expected
    assert reference_trim(text, previous) == expected


def random_text(rng, n, alphabet):
    return "".join(rng.choice(alphabet) for _ in range(n))


@pytest.mark.parametrize("seed", range(6))
def test_trim_matches_difflib_on_random_pairs(seed):
    rng = random.Random(seed)
    alphabets = ["ab", "abc ", "the quick brown fox ", "\u00e9\u4e2d\U0001f600a "]
    trimmer, cfg = OverlapTrimmer(), PostProcessingConfig()
    for _ in range(40):
        alphabet = rng.choice(alphabets)
        shared = random_text(rng, rng.randint(0, 60), alphabet)
        previous = random_text(rng, rng.randint(0, 80), alphabet) + shared
        text = shared + random_text(rng, rng.randint(0, 80), alphabet)
        threshold, max_chars = rng.choice([0.5, 0.7, 0.9]), rng.choice([100, 250, 10])
        cfg = PostProcessingConfig(overlap_threshold=threshold, max_overlap_chars=max_chars)
        assert trimmer._trim_overlap(text, previous, cfg) == reference_trim(text, previous, threshold, max_chars)


@pytest.mark.parametrize("n", [199, 200, 201, 260])
def test_trim_matches_difflib_across_the_autojunk_threshold(n):
    rng = random.Random(n)
    cfg = PostProcessingConfig(max_overlap_chars=400, overlap_threshold=0.3)
    for _ in range(4):
        text = random_text(rng, n + 20, "aab ")
        previous = random_text(rng, 40, "ab") + text[: n]
        got = OverlapTrimmer()._trim_overlap(text, previous, cfg)
        assert got == reference_trim(text, previous, 0.3, 400)


PART_CASES = [("this is the end of part one", "the end of part one continues here"),
              ("alpha beta gamma", "xbeta gamma delta"), ("abc", "xyz"), ("", "abc"), ("abc", ""), ("same", "same")]
EDGE_CASES = [("", ""), ("a", "a"), ("ab", "ba"), ("abxcd", "abcd"), ("a\0b", "\0b"), ("\ud800x", "x\ud800"),
              ("\U0001f600\u4e2d", "\u4e2d\U0001f600\u4e2d"), ("x" * 250, "x" * 250),
              ("ab" * 100, "ba" * 100), ("a" * 3 + "b" * 196, "a" * 3 + "b" * 197),
              ("abc" * 70 + "d", "d" + "abc" * 70), ("qwerty" * 40, "ytrewq" * 40)]


def difflib_match(a, b):
    m = difflib.SequenceMatcher(None, a, b)
    longest = tuple(m.find_longest_match(0, len(a), 0, len(b)))
    return longest, [tuple(x) for x in m.get_matching_blocks()], m.ratio()


@pytest.mark.parametrize("a, b", PART_CASES + EDGE_CASES)
def test_matcher_gives_difflibs_blocks_and_ratio(a, b):
    assert _sequence_match(a, b) == difflib_match(a, b)
    assert _sequence_match(b, a) == difflib_match(b, a)


@pytest.mark.parametrize("seed", range(4))
def test_matcher_gives_difflibs_blocks_and_ratio_on_random_pairs(seed):
    """Lengths on both sides of the 200 elements from which popular elements are left out of the index,
    over small alphabets (long repeats), words, and non-ASCII text."""
    rng = random.Random(1000 + seed)
    alphabets = ["ab", "aab ", "the quick brown fox ", "\u00e9\u4e2d\U0001f600a \0", "abcdefghijklmnopqrstuvwxyz"]
    for _ in range(25):
        alphabet = rng.choice(alphabets)
        n = rng.choice([rng.randint(150, 260), rng.randint(0, 40), rng.randint(300, 450)])
        a = random_text(rng, n, alphabet)
        if rng.random() < 0.5:  # a shared stretch, as at a seam
            b = a[rng.randint(0, max(0, n - 1)):] + random_text(rng, rng.randint(0, 200), alphabet)
        else:
            b = random_text(rng, rng.randint(150, 260), alphabet)
        assert _sequence_match(a, b) == difflib_match(a, b), (a, b)


async def test_trimmer_process_chains_and_copies():
    t = OverlapTrimmer()
    a = cand("a", "alpha beta gamma")
    b = cand("b", "beta gamma delta epsilon")
    c = cand("c", "delta epsilon zeta")
    b.chunk.metadata["k"] = 1
    cfg = PostProcessingConfig()
    got = await t.process([a, b, c], cfg)
    assert got[0] is a and got[1] is not b and b.chunk.content == "beta gamma delta epsilon"
    second = reference_trim(b.chunk.content, a.chunk.content)
    assert got[1].chunk.content == second
    assert got[2].chunk.content == reference_trim(c.chunk.content, second)
    assert got[1].chunk.metadata is b.chunk.metadata and got[1].score == b.score and got[1].chunk.id == "b"
    assert got[1].source is b.source and got[1].breakdown is b.breakdown
    single = [a]
    assert await t.process(single, cfg) is single
    pair = [a, b]
    assert await t.process(pair, PostProcessingConfig(enable_overlap_trimming=False)) is pair
    assert await t.process(["abc", "abc"], cfg) == ["abc", "abc"]
    assert contents(await t.process([a, b], PostProcessingConfig(overlap_threshold=1.1))) == contents([a, b])


async def test_trimmer_with_duplicates_and_other_records():
    t = OverlapTrimmer()
    got = await t.process([cand("a", "repeat me"), cand("b", "repeat me"), cand("c", "repeat me")],
                          PostProcessingConfig(enable_deduplication=False))
    assert contents(got) == ["repeat me", "", "repeat me"]

    @dataclasses.dataclass
    class Plain:
        content: str
        tag: str = "t"

    kc = [KnowledgeChunk("a", "one two three", "s", "t", 0, 0.1), KnowledgeChunk("b", "two three four", "s", "t", 1, 0.2)]
    out = await t.process(kc, PostProcessingConfig())
    assert out[1].content == reference_trim("two three four", "one two three") and kc[1].content == "two three four"
    out = await t.process([Plain("one two three"), Plain("two three four", "x")], PostProcessingConfig())
    assert out[1] == Plain(reference_trim("two three four", "one two three"), "x")

    class Frozen:
        def __init__(self, content):
            self.content = content

    f = [Frozen("one two three"), Frozen("two three four"), Frozen("three four five")]
    out = await t.process(f, PostProcessingConfig())
    assert out == f  # none can be rebuilt, so each is matched against its predecessor's whole text
    assert t._trim_overlap("three four five", "two three four", PostProcessingConfig()) != "three four five"
    mixed = [cand("a", "one two three"), Frozen("two three four"), cand("c", "three four five")]
    out = await t.process(mixed, PostProcessingConfig())
    assert out[1] is mixed[1] and out[2].chunk.content == reference_trim("three four five", "two three four")


def chain_reference(trimmer, texts, cfg):
    out = [texts[0]]
    for text in texts[1:]:
        out.append(trimmer._trim_overlap(text, out[-1], cfg))
    return out


async def test_long_trims_run_off_the_loop_with_the_same_result():
    rng = random.Random(7)
    body = random_text(rng, 2000, "the quick brown fox jumps ")
    texts = [body[i * 150:i * 150 + 260] for i in range(8)]  # 110 characters shared at each seam
    cfg = PostProcessingConfig(max_overlap_chars=260, overlap_threshold=0.6)
    t = OverlapTrimmer()
    chain = ResultPostProcessingPipeline(cfg).add_processor(t)
    async with LoopPasses() as passes:
        got = await chain.process([cand(str(i), x) for i, x in enumerate(texts)])
    assert passes.count > 0  # the loop ran other tasks while the seams were matched
    assert contents(got) == chain_reference(t, texts, cfg) != texts
    cancelled = asyncio.create_task(t.process(texts, cfg))
    await asyncio.sleep(0)
    cancelled.cancel()
    with pytest.raises(asyncio.CancelledError):
        await cancelled


# ---- score and citation normalisation ----


@pytest.mark.parametrize(
    "scores, expected",
    [([2.0, 4.0, 6.0], [0.0, 0.5, 1.0]), ([-1.0, 1.0], [0.0, 1.0]), ([0.7, 0.7], [1.0, 1.0]), ([3.0], [1.0])],
)
async def test_min_max_normalisation(scores, expected):
    cands = [cand(f"c{i}", "x", score=s) for i, s in enumerate(scores)]
    got = await MetadataNormalizer().process(cands, PostProcessingConfig())
    assert [c.score for c in got] == expected and all(g is c for g, c in zip(got, cands))


async def test_normaliser_edge_cases():
    m, cfg = MetadataNormalizer(), PostProcessingConfig()
    empty = []
    assert await m.process(empty, cfg) is empty

    class Bare:
        pass

    a, b, bare = cand("a", "x", score=0.5), cand("b", "y", score=0.25), Bare()
    a.chunk.metadata = None
    b.chunk.metadata = {"keep": 1}
    kept = b.chunk.metadata
    await m.process([a, b, bare], cfg)
    assert (a.score, b.score) == (1.0, 0.5) and a.chunk.metadata == {} and b.chunk.metadata is kept
    given = [cand("c", "x", score=9.0)]
    assert await m.process(given, PostProcessingConfig(enable_metadata_normalization=False)) is given
    assert given[0].score == 9.0


async def test_citation_numbering():
    def cit(key, page=None, fmt="inline"):
        return Citation(f"doc-{key}", "Guide", 3, page=page, format=fmt)

    cands = [cand("1", "x", citation=cit("A", 12)), cand("2", "x", citation=cit("B", 12)),
             cand("3", "x", citation=cit("A", 99, "apa")), cand("4", "x"), cand("5", "x", citation=cit("C"))]
    got = await CitationNormalizer().process(cands, PostProcessingConfig())
    assert got == cands and got is not cands
    assert [c.chunk.citation.page if c.chunk.citation else None for c in got] == [1, 2, 1, None, 3]
    assert CitationNormalizer()._citation_key(Citation("doc-7", "Guide", 3)) == "doc-7|Guide|3"
    assert CitationNormalizer()._citation_key(object()) == "||"
    empty = []
    out = await CitationNormalizer().process(empty, PostProcessingConfig())
    assert out == [] and out is not empty
    off = [cand("x", "x", citation=cit("A", 12))]
    assert await CitationNormalizer().process(off, PostProcessingConfig(enable_citation_normalization=False)) is off
    assert off[0].chunk.citation.page == 12

    class Own:
        citation = None

        def __init__(self):
            self.chunk = chunk("z", "z")
            self.chunk.citation = cit("Z")

    own = Own()
    await CitationNormalizer().process([own], PostProcessingConfig())
    assert own.chunk.citation.page is None


# ---- the chain ----


async def test_pipeline_runs_processors_in_order_on_a_copy():
    calls = []

    class Tagger(PostProcessor):
        @property
        def name(self):
            return "tagger"

        async def process(self, candidates, config):
            calls.append((list(candidates), config))
            return candidates + ["tag"]

    cfg = PostProcessingConfig()
    p = ResultPostProcessingPipeline(cfg)
    assert p._config is cfg and ResultPostProcessingPipeline()._config == PostProcessingConfig()
    given = ["a"]
    out = await p.process(given)
    assert out == ["a"] and out is not given
    assert await p.process([]) == []
    tagger = Tagger()
    assert p.add_processor(tagger) is p and p.add_processor(tagger) is p
    assert await p.process(given) == ["a", "tag", "tag"] and given == ["a"] and calls[0][1] is cfg
    p.set_default_processors()
    assert len(p._processors) == 4
    p.add_processor(tagger)
    assert (await p.process([cand("a", "abc")]))[-1] == "tag"


async def test_default_chain_over_candidates():
    p = ResultPostProcessingPipeline(PostProcessingConfig(enable_deduplication=False)).set_default_processors()
    cands = [cand("a", "alpha beta", score=1.0, citation=Citation("d", "T", 0)),
             cand("b", "alpha beta", score=3.0, citation=Citation("d", "T", 0)),
             cand("c", "gamma", score=2.0, citation=Citation("e", "T", 1))]
    out = await p.process(cands)
    assert [c.chunk.id for c in out] == ["a", "b", "c"]
    assert [c.score for c in out] == [0.0, 1.0, 0.5] and out[1].chunk.content == ""
    assert [c.chunk.citation.page for c in out] == [1, 1, 2]


async def test_processor_errors_reach_the_caller():
    class Boom(PostProcessor):
        name = "boom"

        async def process(self, candidates, config):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        await ResultPostProcessingPipeline().add_processor(Boom()).process([1])
