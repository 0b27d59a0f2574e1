"""Louvain community detection on a planted-partition graph of 100,000 nodes and about 1,000,000 edges.

  quarlo:    LouvainCommunityDetector().detect(edges, nodes) (deterministic local moving, aggregation, at most
             three levels; the computation runs in C++ without the GIL, string ids included)
  igraph:    python3-igraph's Graph.community_multilevel(weights) on a Graph built beforehand (C, single thread)
  networkx:  python3-networkx's louvain_communities(G, weight="weight", seed=1) (pure Python; one round)
The graph comes from networkx's planted_partition_graph (1,000 groups of 100 nodes) and is saved once under
~/.cache/quarlo-bench. Each peer's final partition is scored with igraph's modularity on the same graph.
Goals: quarlo's time at most 1.0x igraph's, at least 50x faster than networkx, modularity within 1% of igraph's.
"""
import os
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


def planted():
    cache = os.path.expanduser("~/.cache/quarlo-bench")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, f"planted-{GROUPS}-{SIZE}-{P_IN}-{P_OUT}.txt")
    if not os.path.exists(path):
        G = nx.planted_partition_graph(GROUPS, SIZE, P_IN, P_OUT, seed=7)
        with open(path + ".tmp", "w") as f:
            for a, b in G.edges():
                f.write(f"{a} {b}\n")
        os.replace(path + ".tmp", path)
    with open(path) as f:
        pairs = [tuple(map(int, line.split())) for line in f]
    return GROUPS * SIZE, pairs


def main():
    n, pairs = planted()
    names = [f"n{i}" for i in range(n)]
    edges = [(names[a], names[b], 1.0) for a, b in pairs]
    g = igraph.Graph(n=n, edges=pairs)
    g.es["weight"] = [1.0] * len(pairs)
    out = {}

    def run_quarlo():
        out["quarlo"] = LouvainCommunityDetector().detect(edges, names)

    def run_igraph():
        out["igraph"] = g.community_multilevel(weights="weight")

    times = alternate({"quarlo": run_quarlo, "igraph": run_igraph}, ROUNDS)
    index = {name: i for i, name in enumerate(names)}
    final = out["quarlo"].levels[-1]
    labels = {}
    membership = [0] * n
    for name, cid in final.items():
        membership[index[name]] = labels.setdefault(cid, len(labels))
    q_quarlo = g.modularity(membership, weights="weight")
    q_igraph = g.modularity(out["igraph"].membership, weights="weight")
    print(f"planted partition: {n:,} nodes, {len(pairs):,} edges")
    print(f"  quarlo   best {times['quarlo'][0]:7.2f} s  median {times['quarlo'][1]:7.2f} s  "
          f"levels {len(out['quarlo'].levels)}  communities {len(labels):,}  modularity {q_quarlo:.4f}")
    print(f"  igraph   best {times['igraph'][0]:7.2f} s  median {times['igraph'][1]:7.2f} s  "
          f"communities {len(set(out['igraph'].membership)):,}  modularity {q_igraph:.4f}")
    print(f"quarlo/igraph time: {times['quarlo'][0] / times['igraph'][0]:.2f} (goal <= 1.0); "
          f"modularity gap {abs(q_quarlo - q_igraph) / q_igraph * 100:.2f}% (goal <= 1%)")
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
        print(f"  networkx {t_nx:7.2f} s (one round)  communities {len(parts):,}  modularity {q_nx:.4f}")
        print(f"quarlo vs networkx: {t_nx / times['quarlo'][0]:.1f}x faster (goal >= 50x)")


if __name__ == "__main__":
    main()
