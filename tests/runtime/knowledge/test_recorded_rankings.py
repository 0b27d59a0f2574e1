"""Keyword rankings and community hierarchies on a table of generated inputs, compared bit for bit with
the outputs recorded from an earlier build: changes to the index's and the detector's inner tables must
leave every id, score and label as it was. To record: PYTHONPATH=<build>/python python3 <this file>."""
import asyncio
import random

from knowledge_standins import ContentStandIn, chunk, registry, source
from quarlo.runtime.knowledge import KeywordRetriever
from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector

import recorded

EXTRA_WORDS = ["Straße", "STRASSE", "ΣΊΣΥΦΟΣ", "café", "naïve", "東京", "x²", "don't", "İstanbul"]


def vocabulary(rng, size):
    words = [f"w{i}" for i in range(size)] + EXTRA_WORDS
    weights = [1.0 / (i + 1) for i in range(size)] + [0.002] * len(EXTRA_WORDS)
    return words, weights


def text_of(rng, words, weights, n):
    picked = rng.choices(words, weights, k=n)
    return " ".join(w.upper() if rng.random() < 0.05 else w for w in picked)


async def rankings():
    rng = random.Random(2024)
    words, weights = vocabulary(rng, 3000)
    store = ContentStandIn()
    texts = {}
    for i in range(3000):
        cid = f"c{i:05d}"
        texts[cid] = text_of(rng, words, weights, rng.choice([0, 3, 20, 60, 200]) if i % 97 else 900)
        await store.store(cid, chunk(cid, texts[cid], f"s{i % 40}"))
    # Replacements that keep part of the old text (entries rewritten in place), then removals.
    for i in rng.sample(range(3000), 400):
        cid = f"c{i:05d}"
        old = texts[cid].split()
        kept = rng.sample(old, len(old) // 2) if old else []
        texts[cid] = " ".join(kept + text_of(rng, words, weights, rng.randint(0, 40)).split())
        await store.store(cid, chunk(cid, texts[cid], f"s{(i * 7) % 40}"))
    for i in rng.sample(range(3000), 300):
        await store.delete(f"c{i:05d}")
    retriever = KeywordRetriever(registry(store))
    out = []
    for q in range(120):
        n = rng.randint(1, 8)
        # Common words, rare ones, words no chunk holds and repeats.
        terms = [rng.choice(words[: rng.choice([10, 100, 3000])]) for _ in range(n)]
        if q % 5 == 0:
            terms.append(rng.choice(terms))
        if q % 11 == 0:
            terms.append("absentword")
        query = " ".join(terms)
        top_k = rng.choice([1, 3, 10, 10, 50, 100])
        sources = [] if q % 4 else [source(f"s{k}") for k in rng.sample(range(40), rng.randint(1, 10))]
        got = await retriever.retrieve(query, None, sources, top_k, 0.0, tenant=None)
        out.append([query, top_k, [[c.chunk.id, c.score] for c in got]])
    return out


def graph(rng, kind, n):
    names = [f"n{rng.randrange(10**6):06d}-{i}" for i in range(n)]
    edges = []
    if kind == "planted":
        group = 20
        for i in range(n):
            for j in range(i + 1, n):
                same = i // group == j // group
                if rng.random() < (0.4 if same else 0.004):
                    edges.append((names[i], names[j], rng.choice([1.0, 0.5, 2.25])))
    else:
        # Preferential attachment: hubs, no planted groups, some repeated and reversed edges.
        targets = [0, 1]
        edges.append((names[0], names[1], 1.0))
        for i in range(2, n):
            for _ in range(rng.randint(1, 4)):
                j = rng.choice(targets)
                edges.append((names[i], names[j], round(rng.uniform(0.1, 3.0), 3)))
                targets += [i, j]
        edges += [(t, s, w) for s, t, w in rng.sample(edges, len(edges) // 10)]
    # The same ids as other str objects, as a caller reading them from storage would pass them.
    edges = [("".join(list(s)), t, w) if k % 3 == 0 else (s, t, w) for k, (s, t, w) in enumerate(edges)]
    isolated = [f"alone{i}" for i in range(5)]
    return edges, isolated + names[: n // 4]


def hierarchies():
    rng = random.Random(77)
    out = []
    for kind, n, max_level in [("planted", 300, 3), ("planted", 120, 1), ("power", 400, 3), ("power", 1000, 4)]:
        edges, nodes = graph(rng, kind, n)
        h = LouvainCommunityDetector().detect(edges, nodes, max_level=max_level)
        # Each level's labels in the order of the first level's nodes.
        order = sorted(h.levels[0])
        levels = [[level.get(node) for node in order] for level in h.levels]
        out.append([kind, n, max_level, order, levels, h.parents])
    return out


def outputs():
    return {"rankings": asyncio.run(rankings()), "hierarchies": hierarchies()}


async def test_keyword_rankings_are_as_recorded():
    expected = recorded.load(__file__)["rankings"]
    got = await rankings()
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g == e, g[0]


def test_community_hierarchies_are_as_recorded():
    expected = recorded.load(__file__)["hierarchies"]
    got = hierarchies()
    for g, e in zip(got, expected):
        assert g == e, g[:3]


if __name__ == "__main__":
    recorded.write(__file__, outputs())
