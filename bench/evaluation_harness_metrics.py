"""Retrieval benchmark metrics: quarlo's ranking metrics (hit rate, reciprocal rank, average
precision, nDCG binary and graded, precision and recall at k) over 10,000 queries x 100 results,
and token F1 over 10,000 answer pairs, against the same steps written in plain Python.

The peer is the same algorithm as an application would write it: sets for the expected ids, a
loop with math.log2 for the discounts, math.fsum-free float sums (Python's sum), and for token F1
str.lower, a punctuation filter, re.sub for the articles, str.split and collections.Counter. No
Debian package computes these with the same gains (scikit-learn's ndcg_score uses linear gains).
Both sides are called once per query with the same Python lists; values are checked equal. Rounds
alternate; figures are best and median of five, in milliseconds. Goal: quarlo at least 10x faster.
"""
import math
import random
import re
import string
from collections import Counter

from _peers import alternate
from quarlo.runtime.evaluation import harness as h

QUERIES, RESULTS, PAIRS = 10_000, 100, 10_000


# ----- the peer: the same steps in plain Python -----

def p_hit_rate(retrieved, expected):
    if not expected:
        return None
    e = set(expected)
    return len(set(retrieved) & e) / len(e)


def p_reciprocal_rank(retrieved, expected):
    if not expected:
        return None
    e = set(expected)
    for rank, doc in enumerate(retrieved, 1):
        if doc in e:
            return 1.0 / rank
    return 0.0


def p_average_precision(retrieved, expected):
    if not expected:
        return None
    e = set(expected)
    hits, total = 0, 0.0
    for rank, doc in enumerate(retrieved, 1):
        if doc in e:
            hits += 1
            total += hits / rank
    return total / len(e)


def p_ndcg(retrieved, expected, graded=None):
    if graded:
        dcg = sum((2 ** graded.get(doc, 0) - 1) / math.log2(rank + 1) for rank, doc in enumerate(retrieved, 1))
        ideal = sorted(graded.values(), reverse=True)[:len(retrieved)]
        idcg = sum((2 ** g - 1) / math.log2(rank + 1) for rank, g in enumerate(ideal, 1))
        return 0.0 if idcg == 0 else dcg / idcg
    if not expected:
        return None
    e = set(expected)
    dcg = sum(1.0 / math.log2(rank + 1) for rank, doc in enumerate(retrieved, 1) if doc in e)
    idcg = sum(1.0 / math.log2(rank + 1) for rank in range(1, min(len(e), len(retrieved)) + 1))
    return 0.0 if idcg == 0 else dcg / idcg


def p_precision_at_k(retrieved, expected, k=None):
    if not expected or not retrieved:
        return None
    top = retrieved[:k] if k is not None else retrieved
    if not top:
        return None
    return len(set(top) & set(expected)) / len(top)


def p_recall_at_k(retrieved, expected, k=None):
    if not expected:
        return None
    top = retrieved[:k] if k is not None else retrieved
    return len(set(top) & set(expected)) / len(expected)


_PUNCT = set(string.punctuation)
_ARTICLES = re.compile(r"\b(a|an|the)\b")


def p_normalize(text):
    text = "".join(ch for ch in text.lower() if ch not in _PUNCT)
    return _ARTICLES.sub(" ", text).split()


def p_token_f1(answer, expected):
    if not expected:
        return None
    pred, gold = p_normalize(answer), p_normalize(expected)
    if not pred or not gold:
        return 0.0
    common = sum((Counter(pred) & Counter(gold)).values())
    if common == 0:
        return 0.0
    precision, recall = common / len(pred), common / len(gold)
    return 2 * precision * recall / (precision + recall)


# ----- data -----

def ranking_data():
    rnd = random.Random(7)
    corpus = [f"doc-{i}" for i in range(5000)]
    out = []
    for q in range(QUERIES):
        expected = rnd.sample(corpus, rnd.randint(1, 10))
        retrieved = rnd.sample(corpus, RESULTS - 5) + rnd.sample(expected, min(5, len(expected)))
        rnd.shuffle(retrieved)
        graded = {d: rnd.randint(0, 3) for d in expected} if q % 2 else None
        out.append((retrieved, expected, graded))
    return out


WORDS = ("the a an Paris capital France is of river Seine city museum Louvre tower Eiffel built in 1889 "
         "population million people e-mail U.S.A. don't").split()


def answer_data():
    rnd = random.Random(11)
    return [(" ".join(rnd.choices(WORDS, k=rnd.randint(5, 40))), " ".join(rnd.choices(WORDS, k=rnd.randint(3, 20))))
            for _ in range(PAIRS)]


def ranking(fns, data):
    hit, rr, ap, ndcg, prec, rec = fns
    return [(hit(r, e), rr(r, e), ap(r, e), ndcg(r, e, g), prec(r, e, 10), rec(r, e, 10)) for r, e, g in data]


def f1(fn, data):
    return [fn(a, b) for a, b in data]


def close(a, b):
    if a is None or b is None:
        return a is b
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-15)


def main():
    rdata, adata = ranking_data(), answer_data()
    ours = (h._hit_rate, h._reciprocal_rank, h._average_precision, h._ndcg, h._precision_at_k, h._recall_at_k)
    peer = (p_hit_rate, p_reciprocal_rank, p_average_precision, p_ndcg, p_precision_at_k, p_recall_at_k)
    a, b = ranking(ours, rdata), ranking(peer, rdata)
    assert all(close(x, y) for ra, rb in zip(a, b) for x, y in zip(ra, rb)), "ranking values differ"
    assert all(close(x, y) for x, y in zip(f1(h._token_f1, adata), f1(p_token_f1, adata))), "token F1 differs"
    timed = alternate({
        "quarlo ranking": lambda: ranking(ours, rdata),
        "python ranking": lambda: ranking(peer, rdata),
        "quarlo f1": lambda: f1(h._token_f1, adata),
        "python f1": lambda: f1(p_token_f1, adata),
    }, rounds=5)
    print(f"ranking: {QUERIES:,} queries x {RESULTS} results, six metrics each; token F1: {PAIRS:,} pairs")
    for name in timed:
        best, median = timed[name]
        print(f"{name:16s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    for what in ("ranking", "f1"):
        ratio = timed[f"python {what}"][0] / timed[f"quarlo {what}"][0]
        print(f"{what}: quarlo is {ratio:.1f}x faster (best)  (goal >= 10x)")


if __name__ == "__main__":
    main()
