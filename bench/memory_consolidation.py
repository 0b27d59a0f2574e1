"""Memory consolidation of 5,000 memories: quarlo's ConsolidationPipeline against the same steps in plain Python.

Memories: the first 4,500 paragraphs (blank-line separated, at least three words) of the text files Debian
packages install under /usr/share/doc, read in sorted order, plus 500 near-duplicates (a paragraph of the
same memory type with its last word dropped); the memory types cycle through all twelve types, so
deduplication compares all pairs within twelve groups of about 417 records (about 1 million pairs).
Every record has a session (100 sessions, 2 users), importance in [0, 1) and a creation time within the
last 60 days, so promotion folds "working" and "interaction" groups into summaries and forgetting
archives faded records. Work measured: one full run over a fresh copy of the records: load, archive
duplicates (Jaccard of token sets within each type group, threshold 0.9), promote (group, lead-sentence
summary, store, archive sources) and forget (exponential decay by the type's half-life).

Both sides read and write through the same plain-Python dict repository. quarlo: `await
ConsolidationPipeline(repo, repo).execute(request)`. Peer: the same steps as plain-Python coroutines: re's
\\w+ tokens of the lower-cased content as sets (computed once per record, not per comparison), set
intersection and union sizes, dict grouping, datetime subtraction and math.exp. The id lists of both are
compared before timing. Each figure is the best of interleaved rounds, in milliseconds. Goal: quarlo at
least 20x faster than the peer.
"""
import asyncio
import math
import re
import time
import uuid
from datetime import datetime, timedelta

from _peers import doc_paragraphs
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.profiles import profile_for
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import LifecycleState, MemoryType

DOCS = 4_500
DUPLICATES = 500
ROUNDS = 3
TYPES = list(MemoryType)
WORD = re.compile(r"\w+")


def corpus(limit=DOCS):
    return doc_paragraphs(limit, min_words=12)
    return out


def build(texts, now):
    rows = [(t, i) for i, t in enumerate(texts)]
    for k in range(DUPLICATES):
        j = (k * 9) % len(texts)
        rows.append((texts[j].rsplit(None, 1)[0], j))
    records = []
    for n, (text, src) in enumerate(rows):
        records.append(MemoryRecord(
            id=f"m{n}", content=text, memory_type=TYPES[src % 12], tenant="t1", version=1, metadata={},
            created_at=now - timedelta(minutes=(n * 17) % (60 * 24 * 60)), updated_at=now,
            session_id=f"s{n % 100}", user_id=f"u{n % 2}", importance_score=((n * 7919) % 1000) / 1000))
    return records


class DictRepo:
    def __init__(self, records):
        self.rows = {r.id: r for r in records}

    async def find_all(self, tenant=None):
        return [r for r in self.rows.values() if r.tenant == tenant]

    async def store(self, record):
        self.rows[record.id] = record

    async def update(self, record):
        self.rows[record.id] = record


class Request:
    tenant = "t1"
    context = None


# ---- the plain-Python peer ----------------------------------------------------------------------

NEVER_FORGET = {MemoryType.PREFERENCE, MemoryType.SYSTEM, MemoryType.PROCEDURE}
NEVER_PROMOTE = NEVER_FORGET | {MemoryType.SUMMARY}


async def archive(repo, r, reason, by=None):
    r.lifecycle = LifecycleState.ARCHIVED
    r.is_archived = True
    r.archived_at = datetime.now()
    r.metadata["consolidation_reason"] = reason
    if by:
        r.metadata["superseded_by"] = by
    await repo.update(r)


async def peer(repo):
    records = await repo.find_all("t1")
    active = [r for r in records if not r.is_archived and not r.is_deleted]
    groups = {}
    for r in active:
        groups.setdefault(r.memory_type, []).append(r)
    tokens = {r.id: set(WORD.findall(r.content.lower())) for r in active}
    archived, gone = [], set()
    for group in groups.values():
        for i, a in enumerate(group):
            if a.id in gone:
                continue
            ta = tokens[a.id]
            for b in group[i + 1:]:
                if b.id in gone:
                    continue
                tb = tokens[b.id]
                if not ta or not tb:
                    continue
                inter = len(ta & tb)
                if inter / (len(ta) + len(tb) - inter) >= 0.9:
                    keep, lose = (a, b) if (a.importance_score, a.created_at) >= (b.importance_score, b.created_at) else (b, a)
                    await archive(repo, lose, "duplicate", keep.id)
                    archived.append(lose.id)
                    gone.add(lose.id)
                    if lose is a:
                        break
    remaining = [r for r in active if r.id not in gone]
    now = datetime.now()
    cands = [r for r in remaining if profile_for(r.memory_type).promotable and r.memory_type not in NEVER_PROMOTE
             and not r.is_expired() and r.session_id and r.tenant == "t1" and not r.needs_review]
    pgroups = {}
    for r in cands:
        pgroups.setdefault((r.tenant, r.user_id, r.session_id), []).append(r)
    promoted = []
    base = profile_for(MemoryType.SUMMARY).base_importance
    for (tenant, user, session), group in pgroups.items():
        if len(group) < 3:
            continue
        group = sorted(group, key=lambda r: r.created_at)
        leads = []
        for c in group:
            s = c.content.split(". ", 1)[0].strip()
            if s:
                leads.append(s.rstrip(".") + ".")
        text = " ".join(leads)[:1000]
        now = datetime.now()
        summary = MemoryRecord(id="sum_" + uuid.uuid4().hex[:12], content=text, memory_type=MemoryType.SUMMARY,
                               tenant=tenant, version=1, metadata={"consolidated_from_session": session},
                               created_at=now, updated_at=now, session_id=session, user_id=user,
                               source_type="inferred", derived_from=[r.id for r in group],
                               importance_score=max([base] + [r.importance_score for r in group]))
        await repo.store(summary)
        for r in group:
            await archive(repo, r, "promoted", summary.id)
            promoted.append(r.id)
    done = set(promoted)
    forgotten = []
    now = datetime.now()
    for r in remaining:
        if r.id in done or r.memory_type in NEVER_FORGET:
            continue
        age = max(0.0, (now - r.created_at).total_seconds() / 86400)
        if r.importance_score * math.exp(-age / profile_for(r.memory_type).half_life_days) < 0.05:
            await archive(repo, r, "decayed")
            forgotten.append(r.id)
    return {"deduplicated": archived, "promoted": promoted, "forgotten": forgotten}


async def main():
    texts = corpus()
    now = datetime.now()
    repo = DictRepo(build(texts, now))
    q = await ConsolidationPipeline(repo, repo).execute(Request())
    p = await peer(DictRepo(build(texts, now)))
    assert q.success, q.error
    assert {k: q.data[k] for k in p} == p, "quarlo and the peer disagree"
    best = {"quarlo": math.inf, "plain Python": math.inf}
    for _ in range(ROUNDS):
        repo = DictRepo(build(texts, now))
        t = time.perf_counter()
        await ConsolidationPipeline(repo, repo).execute(Request())
        best["quarlo"] = min(best["quarlo"], (time.perf_counter() - t) * 1000)
        repo = DictRepo(build(texts, now))
        t = time.perf_counter()
        await peer(repo)
        best["plain Python"] = min(best["plain Python"], (time.perf_counter() - t) * 1000)
    n = len(texts) + DUPLICATES
    print(f"consolidation of {n} memories ({len(q.data['deduplicated'])} duplicates, {len(q.data['promoted'])} "
          f"promoted, {len(q.data['forgotten'])} forgotten), best of {ROUNDS} interleaved rounds:")
    for name, ms in best.items():
        print(f"  {name:14s} {ms:9.1f} ms")
    print(f"  ratio plain Python / quarlo: {best['plain Python'] / best['quarlo']:.1f}x")


if __name__ == "__main__":
    asyncio.run(main())
