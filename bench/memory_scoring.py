"""Composite memory scoring: quarlo's CompositeScorer against the same formulas in plain Python, in one run.

Candidates: 10,000 memory records whose contents are the first 10,000 paragraphs (blank-line separated,
at least three words) of the text files Debian packages install under /usr/share/doc, read in sorted
order; the memory types cycle through the twelve types, creation times spread over two years, and
importance over [0, 1). Work measured, for one query plan (query text, two entities, two concepts):
fit the keyword statistics on the candidate list (tokenise every content once, IDF over the list) and
score every candidate (keyword overlap, entity and concept substring shares, recency decay with the
type's half-life, the weighted sum with importance, the type's retrieval boost and the clamp), giving
one (total, breakdown) pair per candidate.

quarlo: `scorer.fit(plan, entries)` then `scorer.score_many(plan, entries)` (and, for reference, a
Python loop of `scorer.score(plan, e)`). Peer: a plain-Python scorer with the same formulas: re's \\w+
tokens of the lower-cased content, token sets, math.log IDF, set membership, str.lower substring tests,
datetime subtraction and math.exp; its breakdown is a plain dict (cheaper than quarlo's record). The
totals of both are compared before timing. Each figure is the best of interleaved rounds, in
milliseconds. Goal: quarlo at least 10x faster than the peer.
"""
import math
import re
import time
from datetime import datetime, timedelta

from _peers import doc_paragraphs
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.profiles import profile_for
from quarlo.memory.record import MemoryRecord
from quarlo.memory.scoring import CompositeScorer, ScoringPolicy
from quarlo.memory.types import MemoryType

DOCS = 10_000
ROUNDS = 5


def corpus(limit=DOCS):
    return doc_paragraphs(limit, min_words=3)
    return out


WORD = re.compile(r"\w+")


class PlainComposite:
    """The composite formulas in plain Python."""

    def __init__(self, policy):
        self.policy = policy

    def fit(self, entries):
        sets = {}
        df = {}
        for e in entries:
            s = set(WORD.findall(e.content.lower()))
            sets[e.id] = (e.content, s)
            for t in s:
                df[t] = df.get(t, 0) + 1
        n = len(entries)
        self.idf = {t: max(0.0, math.log(1 + (n - d + 0.5) / (d + 0.5))) for t, d in df.items()}
        self.max_idf = max(self.idf.values()) if self.idf else 1.0
        self.sets = sets

    def score_all(self, plan, entries):
        p = self.policy
        q = list(dict.fromkeys(WORD.findall(plan.query.lower())))
        weights = [self.idf.get(t, self.max_idf) for t in q]
        denom = sum(weights)
        ents = [x.lower() for x in plan.entities]
        cons = [x.lower() for x in plan.concepts]
        now = datetime.now()
        out = []
        for e in entries:
            prof = profile_for(e.memory_type)
            cached = self.sets.get(e.id)
            tokens = cached[1] if cached and cached[0] == e.content else set(WORD.findall(e.content.lower()))
            k = sum(w for t, w in zip(q, weights) if t in tokens) / denom if denom > 0 else 0.0
            low = e.content.lower()
            en = sum(1 for x in ents if x in low) / len(ents) if ents else 0.0
            co = sum(1 for x in cons if x in low) / len(cons) if cons else 0.0
            age = (now - e.created_at).total_seconds() / 86400
            r = max(0.0, min(1.0, math.exp(-age / prof.half_life_days)))
            rel = p.entity_weight * en + p.concept_weight * co + p.keyword_weight * k + p.recency_weight * r
            iw = p.importance_weight
            total = max(0.0, min(1.0, ((1 - iw) * rel + iw * (e.importance_score or 0.0)) * prof.retrieval_boost))
            out.append((total, {"entity": en, "concept": co, "keyword": k, "recency": r, "total": total,
                                "weights": {"entity": p.entity_weight, "concept": p.concept_weight,
                                            "keyword": p.keyword_weight, "recency": p.recency_weight,
                                            "importance": iw, "retrieval_boost": prof.retrieval_boost}}))
        return out


def main():
    texts = corpus()
    types = list(MemoryType)
    base = datetime.now()
    entries = [MemoryRecord(f"m{i}", t, types[i % len(types)], "t1", 1, {}, base - timedelta(hours=7 * i),
                            base, importance_score=(i * 37 % 100) / 100) for i, t in enumerate(texts)]
    plan = MemoryPlan(StrategyType.KEYWORD, "free software license copyright holders distribution",
                      entities=["GNU", "Debian"], concepts=["license", "warranty"])
    policy = ScoringPolicy.default()

    scorer = CompositeScorer(policy)
    scorer.fit(plan, entries)
    ours = scorer.score_many(plan, entries)
    peer = PlainComposite(policy)
    peer.fit(entries)
    theirs = peer.score_all(plan, entries)
    assert all(abs(a[0] - b[0]) < 1e-6 for a, b in zip(ours, theirs)), "totals differ"

    best = {"quarlo score_many": math.inf, "quarlo score loop": math.inf, "plain Python": math.inf}
    for _ in range(ROUNDS):
        t = time.perf_counter()
        s = CompositeScorer(policy)
        s.fit(plan, entries)
        s.score_many(plan, entries)
        best["quarlo score_many"] = min(best["quarlo score_many"], (time.perf_counter() - t) * 1000)
        t = time.perf_counter()
        s = CompositeScorer(policy)
        s.fit(plan, entries)
        [s.score(plan, e) for e in entries]
        best["quarlo score loop"] = min(best["quarlo score loop"], (time.perf_counter() - t) * 1000)
        t = time.perf_counter()
        p = PlainComposite(policy)
        p.fit(entries)
        p.score_all(plan, entries)
        best["plain Python"] = min(best["plain Python"], (time.perf_counter() - t) * 1000)
    print(f"composite scoring, fit + score of {len(entries)} candidates, best of {ROUNDS} interleaved rounds:")
    for name, ms in best.items():
        print(f"  {name:20s} {ms:9.1f} ms")
    print(f"  ratio plain Python / quarlo score_many: {best['plain Python'] / best['quarlo score_many']:.1f}x")
    print(f"  ratio plain Python / quarlo score loop: {best['plain Python'] / best['quarlo score loop']:.1f}x")


if __name__ == "__main__":
    main()
