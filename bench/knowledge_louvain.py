"""Louvain community detection on two graphs of 100,000 nodes and about 1,000,000 edges: a planted partition
(dense, well separated groups: the easy case) and a power-law graph (heavy-tailed degrees, hubs of thousands of
edges, no planted groups: the shape of real entity graphs).

  quarlo:    LouvainCommunityDetector().detect(edges, nodes) (deterministic local moving, aggregation, at most
             three levels; the computation runs in C++ without the GIL, string ids included)
  igraph:    python3-igraph's Graph.community_multilevel(weights) on a Graph built beforehand (C, single thread)
  networkx:  python3-networkx's louvain_communities(G, weight="weight", seed=1) (pure Python; one round)
The planted graph comes from networkx's planted_partition_graph (1,000 groups of 100 nodes), the power-law one
from igraph's Static_Power_Law (degree exponent 2.2, seeded, simple, without the finite-size
correction, so its hubs keep their thousands of edges); both are saved once under
~/.cache/quarlo-bench. Rounds alternate (the side that goes first changing every round); every round checks that
each side's partition is the same as in its first round, and each final partition is scored with igraph's
modularity on the same graph, and quarlo's whole hierarchy (every level and the parents) is printed as a digest, to
compare between builds. Ratios are of medians.
Goals: quarlo's time at most 1.0x igraph's, at least 50x faster than networkx, modularity at most 1% below igraph's.
"""
import hashlib
import json
import os
import random
import statistics
import sys
import time

import igraph
import networkx as nx
from networkx.algorithms.community import louvain_communities

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate  # noqa: E402

from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector  # noqa: E402

GROUPS = int(os.environ.get("BENCH_GROUPS", "1000"))
SIZE = int(os.environ.get("BENCH_GROUP_SIZE", "100"))
P_IN = float(os.environ.get("BENCH_P_IN", "0.18"))
P_OUT = float(os.environ.get("BENCH_P_OUT", "0.00002"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
NETWORKX = os.environ.get("BENCH_NETWORKX", "1") == "1"
POWER_NODES = int(os.environ.get("BENCH_POWER_NODES", "100000"))
POWER_EDGES = int(os.environ.get("BENCH_POWER_EDGES", "1000000"))
POWER_EXPONENT = 2.2


def cached(name, make):
    """The edge list saved under `name` in the cache, made by `make()` (a list of pairs) the first time."""
    cache = os.path.expanduser("~/.cache/quarlo-bench")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, name)
    if not os.path.exists(path):
        with open(path + ".tmp", "w") as f:
            for a, b in make():
                f.write(f"{a} {b}\n")
        os.replace(path + ".tmp", path)
    with open(path) as f:
        return [tuple(map(int, line.split())) for line in f]


def planted():
    pairs = cached(f"planted-{GROUPS}-{SIZE}-{P_IN}-{P_OUT}.txt",
                   lambda: nx.planted_partition_graph(GROUPS, SIZE, P_IN, P_OUT, seed=7).edges())
    return GROUPS * SIZE, pairs


def power_law():
    def make():
        random.seed(7)  # igraph draws from Python's random module
        g = igraph.Graph.Static_Power_Law(POWER_NODES, POWER_EDGES, POWER_EXPONENT, multiple=False, loops=False,
                                          finite_size_correction=False)
        return g.get_edgelist()

    return POWER_NODES, cached(f"powerlaw-{POWER_NODES}-{POWER_EDGES}-{POWER_EXPONENT}.txt", make)


def bench(title, n, pairs):
    names = [f"n{i}" for i in range(n)]
    edges = [(names[a], names[b], 1.0) for a, b in pairs]
    g = igraph.Graph(n=n, edges=pairs)
    g.es["weight"] = [1.0] * len(pairs)
    index = {name: i for i, name in enumerate(names)}
    first = {}

    def membership_of(result):
        labels, membership = {}, [0] * n
        for name, cid in result.levels[-1].items():
            membership[index[name]] = labels.setdefault(cid, len(labels))
        return membership

    igraph_q = []

    def check(results):
        # quarlo's moving order is fixed, so its partition must not change; igraph shuffles its node order
        # with a fresh random draw each run, so each of its partitions is scored as it comes.
        membership = membership_of(results["quarlo"])
        assert first.setdefault("quarlo", membership) == membership, "quarlo changed its partition between rounds"
        h = results["quarlo"]
        digest = hashlib.sha256(json.dumps([h.levels, h.parents], sort_keys=True).encode()).hexdigest()[:16]
        assert first.setdefault("digest", digest) == digest, "quarlo changed its hierarchy between rounds"
        first.setdefault("levels", len(results["quarlo"].levels))
        first["igraph"] = list(results["igraph"].membership)
        igraph_q.append(g.modularity(first["igraph"], weights="weight"))

    times = alternate({"quarlo": lambda: LouvainCommunityDetector().detect(edges, names),
                       "igraph": lambda: g.community_multilevel(weights="weight")}, ROUNDS, check)
    q_quarlo = g.modularity(first["quarlo"], weights="weight")
    q_igraph = statistics.median(igraph_q)
    degrees = g.degree()
    print(f"{title}: {n:,} nodes, {len(pairs):,} edges, largest degree {max(degrees):,}, {ROUNDS} rounds")
    print(f"  quarlo   best {times['quarlo'][0]:7.2f} s  median {times['quarlo'][1]:7.2f} s  "
          f"levels {first['levels']}  communities {len(set(first['quarlo'])):,}  modularity {q_quarlo:.4f}")
    print(f"  igraph   best {times['igraph'][0]:7.2f} s  median {times['igraph'][1]:7.2f} s  "
          f"communities {len(set(first['igraph'])):,}  modularity {q_igraph:.4f} (median; "
          f"{min(igraph_q):.4f} to {max(igraph_q):.4f} over the rounds)")
    print(f"  quarlo's hierarchy digest (every level and the parents): {first['digest']}")
    print(f"  quarlo's partition the same every round; outputs compared by modularity: quarlo's "
          f"is {(q_quarlo - q_igraph) / q_igraph * 100:+.2f}% of igraph's (goal: at least -1%)")
    print(f"  quarlo/igraph time: {times['quarlo'][1] / times['igraph'][1]:.2f} (goal <= 1.0)")
    if NETWORKX:
        G = nx.Graph()
        G.add_weighted_edges_from(edges)
        G.add_nodes_from(names)
        t0 = time.perf_counter()
        parts = louvain_communities(G, weight="weight", seed=1)
        t_nx = time.perf_counter() - t0
        nx_membership = [0] * n
        for c, part in enumerate(parts):
            for name in part:
                nx_membership[index[name]] = c
        q_nx = g.modularity(nx_membership, weights="weight")
        print(f"  networkx {t_nx:7.2f} s (one round: pure Python, minutes a round)  communities {len(parts):,}  "
              f"modularity {q_nx:.4f}")
        print(f"  quarlo vs networkx: {t_nx / times['quarlo'][1]:.1f}x faster (goal >= 50x)")


def main():
    bench("planted partition", *planted())
    bench(f"power-law graph (degree exponent {POWER_EXPONENT})", *power_law())


if __name__ == "__main__":
    main()
