"""The knowledge base's BM25 keyword index: build over 100,000 chunks of real text, then 1,000 updates.

  quarlo:  BM25Index.set(chunk_id, text, source_id) per chunk (tokenizing included: full Unicode lower-casing
           and \\w+ runs), then 1,000 `set` of existing chunks with new text and 1,000 `remove`; every
           statistic BM25 needs (postings, document frequencies, lengths, per-source counts) is current after
           each call
  xapian:  Debian's python3-xapian: a TermGenerator indexes each text without positions into a Document
           that is added to a WritableDatabase (glass backend in a temporary directory, committed once at the
           end); the updates are replace_document and delete_document by a unique id term, then commit
  fts5:    SQLite FTS5 (the standard library's sqlite3, in-memory database, unicode61 tokenizer without
           diacritic folding) with all rows inserted by executemany in one transaction; the updates are
           UPDATE and DELETE by rowid in one transaction
The chunks are paragraphs of the text files Debian's packages install under /usr/share/doc. Rounds alternate
between the three; each prints docs/s (best and median). The outputs are compared: document count and the
document frequency of the most frequent plain-ASCII terms after the build and after the updates.
Goals: build at least 2x Xapian's docs/s and faster than FTS5; 1,000 updates under 1% of a rebuild.
"""
import collections
import os
import re
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

import xapian

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate, doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge.bm25_index import BM25Index  # noqa: E402

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "100000"))
UPDATES = int(os.environ.get("BENCH_UPDATES", "1000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
ASCII_WORD = re.compile(r"[a-z]+")


def corpus():
    texts = doc_paragraphs(CHUNKS)
    if len(texts) < CHUNKS:
        sys.exit(f"only {len(texts)} paragraphs under /usr/share/doc; BENCH_CHUNKS={CHUNKS} needs more")
    ids = [f"chunk-{i:06d}" for i in range(CHUNKS)]
    sources = [f"source-{i // 50}" for i in range(CHUNKS)]
    # Updates: the first UPDATES chunks get the text of chunks from the far end; the next UPDATES are removed.
    updated = [(ids[i], texts[-1 - i], sources[i]) for i in range(UPDATES)]
    removed = ids[UPDATES:2 * UPDATES]
    return ids, texts, sources, updated, removed


class Quarlo:
    def build(self, ids, texts, sources):
        self.index = index = BM25Index()
        put = index.set
        for chunk_id, text, source in zip(ids, texts, sources):
            put(chunk_id, text, source)

    def update(self, updated, removed):
        self.sets(updated)
        self.removes(removed)

    def sets(self, updated):
        put = self.index.set
        for chunk_id, text, source in updated:
            put(chunk_id, text, source)

    def removes(self, removed):
        remove = self.index.remove
        for chunk_id in removed:
            remove(chunk_id)

    def n_docs(self):
        return self.index.n_docs

    def df(self, term):
        return self.index.df(term)


class Xapian:
    def __init__(self):
        self.dir = None

    def build(self, ids, texts, sources):
        self.close()
        self.dir = tempfile.mkdtemp(prefix="bench-xapian-")
        self.db = db = xapian.WritableDatabase(self.dir, xapian.DB_CREATE_OR_OVERWRITE)
        self.tg = tg = xapian.TermGenerator()
        for chunk_id, text, source in zip(ids, texts, sources):
            doc = xapian.Document()
            tg.set_document(doc)
            tg.index_text_without_positions(text)
            doc.add_boolean_term("Q" + chunk_id)
            doc.add_boolean_term("S" + source)
            db.add_document(doc)
        db.commit()

    def update(self, updated, removed):
        db, tg = self.db, self.tg
        for chunk_id, text, source in updated:
            doc = xapian.Document()
            tg.set_document(doc)
            tg.index_text_without_positions(text)
            doc.add_boolean_term("Q" + chunk_id)
            doc.add_boolean_term("S" + source)
            db.replace_document("Q" + chunk_id, doc)
        for chunk_id in removed:
            db.delete_document("Q" + chunk_id)
        db.commit()

    def n_docs(self):
        return self.db.get_doccount()

    def df(self, term):
        return self.db.get_termfreq(term)

    def close(self):
        if self.dir:
            self.db.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


class Fts5:
    def build(self, ids, texts, sources):
        self.conn = conn = sqlite3.connect(":memory:")
        conn.execute("CREATE VIRTUAL TABLE chunks USING fts5(body, source UNINDEXED, "
                     "tokenize = 'unicode61 remove_diacritics 0')")
        conn.execute("CREATE VIRTUAL TABLE vocab USING fts5vocab(chunks, 'row')")
        with conn:
            conn.executemany("INSERT INTO chunks (rowid, body, source) VALUES (?, ?, ?)",
                             zip(range(1, len(ids) + 1), texts, sources))
        self.rowid = {chunk_id: i + 1 for i, chunk_id in enumerate(ids)}

    def update(self, updated, removed):
        with self.conn:
            self.conn.executemany("UPDATE chunks SET body = ?, source = ? WHERE rowid = ?",
                                  [(text, source, self.rowid[c]) for c, text, source in updated])
            self.conn.executemany("DELETE FROM chunks WHERE rowid = ?", [(self.rowid[c],) for c in removed])

    def n_docs(self):
        return self.conn.execute("SELECT count(*) FROM chunks").fetchone()[0]

    def df(self, term):
        row = self.conn.execute("SELECT doc FROM vocab WHERE term = ?", (term,)).fetchone()
        return row[0] if row else 0


def frequent_terms(texts, n=30):
    counts = collections.Counter()
    for text in texts[:5000]:
        counts.update(set(ASCII_WORD.findall(text.lower())))
    return [t for t, _ in counts.most_common(n)]


def agreement(engines, terms):
    """Per engine: document count and the document frequencies of `terms`."""
    return {name: (e.n_docs(), [e.df(t) for t in terms]) for name, e in engines.items()}


def main():
    ids, texts, sources, updated, removed = corpus()
    megabytes = sum(len(t.encode()) for t in texts) / 1e6
    print(f"corpus: {CHUNKS} chunks, {megabytes:.1f} MB of text from /usr/share/doc; "
          f"{UPDATES} sets and {UPDATES} removes; {ROUNDS} rounds")
    engines = {"quarlo": Quarlo(), "xapian": Xapian(), "fts5": Fts5()}
    build = alternate({name: (lambda e=e: e.build(ids, texts, sources)) for name, e in engines.items()}, ROUNDS)
    terms = frequent_terms(texts)
    after_build = agreement(engines, terms)

    update_times = {name: [] for name in engines}
    set_times, remove_times = [], []
    for _ in range(ROUNDS):
        for name, e in engines.items():
            e.build(ids, texts, sources)
        for name, e in engines.items():
            t0 = time.perf_counter()
            if name == "quarlo":
                e.sets(updated)
                t1 = time.perf_counter()
                e.removes(removed)
                t2 = time.perf_counter()
                set_times.append(t1 - t0)
                remove_times.append(t2 - t1)
            else:
                e.update(updated, removed)
                t2 = time.perf_counter()
            update_times[name].append(t2 - t0)
    after_update = agreement(engines, terms)

    # The ratio of bests divides two noisy minima; the ratio of medians is the steadier figure on a
    # shared machine, so both are printed.
    print(f"{'':8} {'build docs/s (best)':>20} {'(median)':>12} {'updates ms (best)':>18} {'(median)':>9} "
          f"{'% of rebuild (best)':>20} {'(median)':>9}")
    for name in engines:
        best, median = build[name]
        upd, upd_median = min(update_times[name]), statistics.median(update_times[name])
        print(f"{name:8} {CHUNKS / best:20,.0f} {CHUNKS / median:12,.0f} {upd * 1000:18.2f} {upd_median * 1000:9.2f} "
              f"{100 * upd / best:19.3f}% {100 * upd_median / median:8.3f}%")
    q, q_median = build["quarlo"]
    print(f"build speed: {build['xapian'][0] / q:.2f}x Xapian, {build['fts5'][0] / q:.2f}x FTS5 (goal: >= 2x, > 1x)")
    print(f"quarlo: {UPDATES:,} sets {100 * min(set_times) / q:.3f}%, {UPDATES:,} removes "
          f"{100 * min(remove_times) / q:.3f}%, both {100 * min(update_times['quarlo']) / q:.3f}% of a rebuild "
          f"(bests); medians: sets {100 * statistics.median(set_times) / q_median:.3f}%, removes "
          f"{100 * statistics.median(remove_times) / q_median:.3f}%, both "
          f"{100 * statistics.median(update_times['quarlo']) / q_median:.3f}% (goal: 1,000 updates < 1%)")

    for label, result in (("after build", after_build), ("after updates", after_update)):
        counts = {name: r[0] for name, r in result.items()}
        same = [sum(a == b for a, b in zip(result["quarlo"][1], r[1])) for r in result.values()]
        print(f"{label}: documents {counts}; df of {len(terms)} frequent terms equal to quarlo's: "
              + ", ".join(f"{name} {s}/{len(terms)}" for name, s in zip(result, same)))
    # quarlo's document frequencies are those of Python's own reading, re.findall(r"\w+", text.lower()); the
    # peers' tokenizers differ on underscores (FTS5 splits "out_of_range") and apostrophes (Xapian keeps "don't").
    final = dict(zip(ids, texts))
    for chunk_id, text, _ in updated:
        final[chunk_id] = text
    for chunk_id in removed:
        del final[chunk_id]
    word = re.compile(r"\w+")
    expected = collections.Counter()
    for text in final.values():
        expected.update(set(word.findall(text.lower())) & set(terms))
    assert after_update["quarlo"][1] == [expected[t] for t in terms]
    print("quarlo's document frequencies equal Python's re.findall(r'\\w+', text.lower()) reading")
    assert after_build["quarlo"][0] == after_build["xapian"][0] == after_build["fts5"][0] == CHUNKS
    assert after_update["quarlo"][0] == after_update["xapian"][0] == after_update["fts5"][0] == CHUNKS - UPDATES
    engines["xapian"].close()


if __name__ == "__main__":
    main()
