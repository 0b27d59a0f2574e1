"""Independent support counting of the lesson gate: for 10,000 candidates over generated ledgers
(independence groups x reference classes, up to 200 x 50), the size of a maximum matching between a
candidate's independence groups and reference classes, graph building from the prediction views
included.

quarlo: `lesson._independent_support(views)` (the graph built in C++ from the views, Hopcroft-Karp in
lib/prediction). Peers, on the very same views: python-igraph's `Graph.maximum_bipartite_matching`
(C core) and networkx's `bipartite.hopcroft_karp_matching` (pure Python), each building its graph
from the views the way an application would (groups and classes numbered, edges de-duplicated).
Counts are checked equal for every candidate. Rounds alternate; best and median of three. Goals:
quarlo at least 2x igraph and 20x networkx.
"""
import datetime as dt
import math
import random

import igraph
import networkx
from networkx.algorithms import bipartite

from _peers import alternate
from quarlo.runtime.prediction import (
    BasisRef, CalibrationBasis, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind, PredictionStatus,
    PredictionView, Verdict)
from quarlo.runtime.prediction import lesson

CANDIDATES = 10_000
T = dt.datetime(2026, 5, 1, 12)
FALS = Falsifier("exact", "x", None, ("m",))


def make_view(pid, hset, rclass):
    p = Prediction(pid, "t", "q", "h", FALS, (), (BasisRef("d", "1"),), None, T, T + dt.timedelta(1), T, "ann",
                   "user", reference_class=rclass, hypothesis_set=hset)
    return PredictionView(p, PredictionStatus.SETTLED, Verdict.CORRECT, None, PredictionErrorKind.WRONG_HYPOTHESIS,
                          None, CalibrationBasis.NO_MAP, None, 1, EvidenceGrade.CONFIRMED, False, 0,
                          settled_at=T + dt.timedelta(hours=1))


def ledgers(seed=11):
    rng = random.Random(seed)
    out = []
    for c in range(CANDIDATES):
        groups = max(1, int(math.exp(rng.uniform(0, math.log(200)))))
        classes = max(1, int(math.exp(rng.uniform(0, math.log(50)))))
        views = []
        for i in range(int(groups * 1.5)):
            g = rng.randrange(groups)
            hset = f"set{g}" if g % 3 else None
            pid = f"c{c}p{i}" if hset is None else f"c{c}p{i}"
            rclass = f"r{rng.randrange(classes)}" if rng.random() > 0.05 else None
            views.append(make_view(pid, hset, rclass))
        out.append(views)
    return out


def graph_of(views):
    groups, classes, edges = {}, {}, set()
    for v in views:
        p = v.prediction
        g = (False, p.hypothesis_set) if p.hypothesis_set is not None else (True, p.id)
        gi = groups.setdefault(g, len(groups))
        ci = classes.setdefault(p.reference_class, len(classes))
        edges.add((gi, ci))
    return len(groups), len(classes), edges


def igraph_count(views):
    ng, nc, edges = graph_of(views)
    graph = igraph.Graph.Bipartite([False] * ng + [True] * nc, [(g, ng + c) for g, c in edges])
    return len(graph.maximum_bipartite_matching())


def networkx_count(views):
    ng, nc, edges = graph_of(views)
    graph = networkx.Graph()
    graph.add_nodes_from(range(ng), bipartite=0)
    graph.add_nodes_from(range(ng, ng + nc), bipartite=1)
    graph.add_edges_from((g, ng + c) for g, c in edges)
    return len(bipartite.hopcroft_karp_matching(graph, top_nodes=range(ng))) // 2


def main():
    data = ledgers()
    counts = {}

    def run(name, fn):
        def go():
            counts[name] = [fn(views) for views in data]
        return go

    cases = {"quarlo": run("quarlo", lesson._independent_support), "igraph": run("igraph", igraph_count),
             "networkx": run("networkx", networkx_count)}
    for go in cases.values():
        go()
    assert counts["quarlo"] == counts["igraph"] == counts["networkx"], "counts differ"
    timed = alternate(cases, rounds=3)
    views = sum(len(v) for v in data)
    print(f"candidates: {CANDIDATES:,}, views: {views:,}, total support: {sum(counts['quarlo']):,}")
    for name, label in (("quarlo", "quarlo _independent_support (C++ Hopcroft-Karp)"),
                        ("igraph", "python-igraph maximum_bipartite_matching"),
                        ("networkx", "networkx hopcroft_karp_matching")):
        best, median = timed[name]
        print(f"{label:50s} best {best * 1e3:9.1f} ms  median {median * 1e3:9.1f} ms")
    print(f"speed-up over igraph (best): {timed['igraph'][0] / timed['quarlo'][0]:.1f}x  (goal >= 2x)")
    print(f"speed-up over networkx (best): {timed['networkx'][0] / timed['quarlo'][0]:.1f}x  (goal >= 20x)")


if __name__ == "__main__":
    main()
