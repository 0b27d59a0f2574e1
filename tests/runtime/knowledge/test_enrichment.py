import gc
import math
import weakref

import pytest

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
from quarlo.runtime.knowledge.enrichment import (
    MIN_CHUNKS_FOR_KEYWORDS,
    BasicEnrichmentProvider,
    EnrichedChunk,
    EnrichmentProvider,
    LanguageDetector,
)


def chunk(text, i=0):
    return KnowledgeChunk(f"c{i}", text, "s", "T", i, 0.0, metadata={"k": i})


def test_record_extends_knowledge_chunk_with_fresh_defaults():
    a = EnrichedChunk("i", "c", "s", "t", 0, 0.0)
    b = EnrichedChunk("i", "c", "s", "t", 0, 0.0)
    assert isinstance(a, KnowledgeChunk)
    assert (a.language, a.entities, a.keywords, a.content_type, a.embedding) == ("unknown", [], [], "TEXT", [])
    a.keywords.append("x")
    assert b.keywords == [] and a != b
    assert issubclass(BasicEnrichmentProvider, EnrichmentProvider)


@pytest.mark.parametrize(
    ("text", "kind"),
    [
        ("We import data from files", "CODE"),
        ("a | b", "TABLE"),
        ("col\tcol", "TABLE"),
        ("Classification of Lettuce", "TEXT"),
        ("Let it be", "TEXT"),
        ("def f(): pass | x", "CODE"),
        ("unfrom fromage", "TEXT"),
        ("\u00e9import and var\u00e9", "TEXT"),
        ("caf\u00e9 from l\u00e0", "CODE"),
        ("\u4e2dclass\u6587 \U0001f600let\U0001f600", "CODE"),
        ("\ud800def\udfff", "CODE"),
    ],
)
def test_content_type(text, kind):
    assert BasicEnrichmentProvider()._detect_content_type(text) == kind


@pytest.mark.parametrize(
    ("text", "entities"),
    [
        ("Hello World. New York", {"Hello World", "New York"}),
        ("NASA McDonald \u00dcber", set()),
        ("Paris's lights", {"Paris"}),
        ("Grand\nCanyon", {"Grand\nCanyon"}),
        ("Ann met Ann", {"Ann"}),
    ],
)
def test_entities(text, entities):
    found = BasicEnrichmentProvider()._extract_entities(text)
    assert set(found) == entities and len(found) == len(entities)


def test_keywords_need_five_chunks_and_rank_by_tfidf():
    provider = BasicEnrichmentProvider()
    texts = ["Kernel kernel scheduler", "memory pages", "disk blocks", "network sockets", "shared words here"]
    assert all(e.keywords == [] for e in provider.enrich([chunk(t, i) for i, t in enumerate(texts[:4])]))
    enriched = provider.enrich([chunk(t, i) for i, t in enumerate(texts)])
    assert enriched[0].keywords == ["kernel", "scheduler"]
    assert MIN_CHUNKS_FOR_KEYWORDS == 5
    assert provider._extract_keywords(["12", "345", "of", "to", "ab", "2024", "\u00b2\u00b3\u00b9"], {"2024": 9.0}) == []
    weights = {"aaa": 1.0, "bbb": 1.0, "ccc": 0.15, "___": 2.0}
    assert provider._extract_keywords(["bbb", "aaa", "ccc", "___"], weights) == ["___", "bbb", "aaa"]
    assert provider._extract_keywords(["aaa"], None) == []
    assert provider._extract_keywords(["aaa"], {}) == []
    many = {f"t{i:02d}": 1.0 for i in range(10)}
    assert len(provider._extract_keywords(list(many), many)) == 5
    shared = math.log(1 + 0.5 / 5.5)
    assert provider._extract_keywords(["the", "the"], {"the": shared}) == ["the"]
    assert provider._extract_keywords(["the"], {"the": shared}) == []


def test_enrich_copies_fields_and_uses_the_detector():
    class Detector(LanguageDetector):
        def detect(self, text):
            return "xx:" + text[:3]

    original = chunk("Hello there", 3)
    previous = EnrichedChunk("c", "Hello", "s", "T", 0, 0.0, language="de", embedding=[1.0])
    out = BasicEnrichmentProvider(Detector()).enrich([original, previous])
    assert out[0].metadata is original.metadata and out[0].language == "xx:Hel"
    assert (out[0].id, out[0].chunk_index, out[0].source_title) == ("c3", 3, "T")
    assert out[1].embedding == [] and out[1].language == "xx:Hel"
    assert BasicEnrichmentProvider().enrich([]) == []
    assert BasicEnrichmentProvider().name == "basic"
    assert BasicEnrichmentProvider().enrich([chunk("x")])[0].language == "unknown"


def test_found_texts_stay_out_of_the_collector_until_read():
    """The entities and keywords a provider finds are held as texts, not lists the collector walks on
    every full pass; a read makes the list once (the same object after), and what is then put in it
    takes part in collection."""
    words = ["apple", "river", "mountain", "violin", "garden", "planet"][:MIN_CHUNKS_FOR_KEYWORDS]
    texts = [f"Alice Smith met Bob in Paris to talk of the {w} {w}." for w in words]
    out = BasicEnrichmentProvider().enrich([chunk(t, i) for i, t in enumerate(texts)])
    held = [r for e in out for r in gc.get_referents(e) if isinstance(r, list)]
    assert held == [[]] * len(out)  # only the empty vector each record starts with
    provider = BasicEnrichmentProvider()
    assert out[0].entities == provider._extract_entities(texts[0]) and out[0].entities
    assert all(e.keywords for e in out)
    keywords = out[1].keywords
    assert out[1].keywords is keywords and keywords in gc.get_referents(out[1])
    keywords.append(out[1])
    gone = weakref.ref(out[1])
    del out, keywords
    gc.collect()
    assert gone() is None
