"""Instructions a candidate costs in RAG fusion and post-retrieval over 10,000 candidates, counted by valgrind's
callgrind, against plain Python over slotted candidates.

Eight provider lists of 1,250 candidates each (about half the document ids shared between lists, a few
candidates without an id), as a retrieval hands them over:
- fuse: FusionEngine.fuse(lists, "rrf"): reciprocal-rank fusion, one candidate a key, the fused score written
  into each kept one. The peer: a dict of summed 1/(61 + rank) and of the best-scored candidate per key
  (document_id, else id()), sorted by the sum, the sums written into the candidates.
- post: PostRetrievalPipeline.process(lists, top_k=10): flattened, de-duplicated by key (the highest score
  kept), min-max scaled in place (the lists come from three sources), cut to the first 10. The peer: the same
  steps in a dict, a min/max pass and a slice.
The peer's candidates are slotted classes of RetrievalCandidate's fields.

Each side runs in a process of its own under callgrind twice, making the same number of candidate sets (fresh
lists for every call, since both write scores in place) and running SHORT and LONG calls on them after a
warm-up; the figure is the difference of the two totals over the difference of the candidates handled, so the
start, the imports, the makings and the warm-up cancel out. Both sides' results are checked equal (content,
source, document id and score of every candidate, in order) before counting.
Goals: at most the figures of the walk before it held every candidate (fuse 750, post 664 instructions a
candidate on the reference machine).
"""
import os
import pathlib
import sys

from _peers import candidate_lists, drive, instructions_per_step

HERE = pathlib.Path(__file__).resolve()
# Both runs of a side hash their texts alike, so that their difference counts the calls alone.
os.environ["PYTHONHASHSEED"] = "0"
LISTS, PER_LIST = 8, 1_250
CANDIDATES = LISTS * PER_LIST
WARM = 1
SHORT, LONG = 1, 4
GOALS = {"fuse": 750, "post": 664}


class PyCandidate:
    __slots__ = ("content", "score", "source_id", "document_id", "metadata")

    def __init__(self, content, score, source_id, document_id=None, metadata=None):
        self.content, self.score, self.source_id, self.document_id = content, score, source_id, document_id
        self.metadata = {} if metadata is None else metadata


def candidate_class(side):
    if side == "quarlo":
        from quarlo.interfaces.rag.adapter import RetrievalCandidate
        return RetrievalCandidate
    return PyCandidate


def make_lists(cls, seed):
    return candidate_lists(cls, seed, LISTS, PER_LIST, CANDIDATES // 2)


def key(c):
    return c.document_id if c.document_id else ("obj", id(c))


def py_fuse(lists, k=60):
    scores, kept = {}, {}
    for items in lists.values():
        for rank, c in enumerate(items):
            kk = key(c)
            scores[kk] = scores.get(kk, 0.0) + 1.0 / (k + rank + 1)
            best = kept.get(kk)
            if best is None or c.score > best.score:
                kept[kk] = c
    fused = []
    for kk in sorted(scores, key=scores.__getitem__, reverse=True):
        c = kept[kk]
        c.score = scores[kk]
        fused.append(c)
    return fused


def py_post(lists, top_k=10):
    seen = {}
    for items in lists.values():
        for c in items:
            kk = key(c)
            best = seen.get(kk)
            if best is None or c.score > best.score:
                seen[kk] = c
    kept = list(seen.values())
    if len({c.source_id for c in kept}) > 1:
        lo, hi = min(c.score for c in kept), max(c.score for c in kept)
        span = hi - lo
        for c in kept:
            c.score = 0.5 if span == 0 else (c.score - lo) / span
    return kept[:top_k]




def caller(side, label):
    if side == "quarlo":
        from quarlo.rag.fusion import FusionEngine
        from quarlo.rag.post import PostRetrievalPipeline
        engine, post = FusionEngine(), PostRetrievalPipeline()
        if label == "fuse":
            return lambda lists: drive(engine.fuse(lists, "rrf"))
        return lambda lists: drive(post.process(lists, top_k=10))
    return py_fuse if label == "fuse" else py_post


def rows(result):
    return [(c.content, c.source_id, c.document_id, c.score) for c in result]


def check():
    for label in GOALS:
        ours = rows(caller("quarlo", label)(make_lists(candidate_class("quarlo"), 7)))
        peer = rows(caller("peer", label)(make_lists(PyCandidate, 7)))
        assert ours == peer, (label, len(ours), len(peer))


def run(side, label, n):
    cls, call = candidate_class(side), caller(side, label)
    # The same sets made in both runs of a side: only the calls differ.
    sets = [make_lists(cls, 100 + i) for i in range(WARM + LONG)]
    for lists in sets[:WARM]:
        call(lists)
    for lists in sets[WARM:WARM + n]:
        call(lists)


def per_candidate(side, label):
    return instructions_per_step(HERE, ["run", side, label], SHORT, LONG) / CANDIDATES


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    check()
    print(f"instructions per candidate (callgrind; difference of {LONG} and {SHORT} calls over {CANDIDATES:,} "
          f"candidates, after {WARM}):")
    for label in GOALS:
        ours, peer = per_candidate("quarlo", label), per_candidate("peer", label)
        goal = GOALS[label]
        print(f"  {label:<5} quarlo {ours:8.0f}  plain Python, slotted {peer:8.0f}  ratio {ours / peer:.2f}  "
              f"(goal <= {goal}: {'met' if ours <= goal else 'NOT met'})")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "one":
        print(per_candidate(sys.argv[2], sys.argv[3]))
    else:
        main()
