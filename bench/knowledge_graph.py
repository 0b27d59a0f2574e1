"""The knowledge graph stores: neighbours to depth 2 from 1,000 seeds on a graph of 100,000 entities and
1,000,000 relations, and bulk relation upserts.

  quarlo memory:  InMemoryGraphStore.neighbors(seed, depth=2) per seed (per-tenant adjacency in C++, the weighted
                  breadth-first walk in C++)
  quarlo sqlite:  SqliteGraphStore.neighbors(seed, depth=2) per seed on a database file (the tenant's relation
                  adjacency is read once and kept until the database changes; statements on a worker thread)
  networkx:       python3-networkx DiGraph holding the same relations in the same order; the walk is a
                  breadth-first search over G.adj with the depth cut-off and the weights 0.5**hop times the
                  product of the relation weights along the first path (the store's rule)
  sqlite3:        the standard library's sqlite3 on the same database file, with the store's statements: the
                  tenant's relation scan into an adjacency dict, read once and kept until the database changes
                  (checked per call with PRAGMA data_version, as a cache over a shared file must), then per seed
                  the entity's existence and the same walk in Python
Bulk upserts: SqliteGraphStore.upsert_relation for the first 200,000 relations (BENCH_BULK), gathered in batches
(queued writes share one commit and one worker job), against sqlite3 executemany of the same upsert statement in
one transaction on a file with the same schema. Also printed: the time of the same gathers of coroutines that only
wait on a future each (asyncio's own cost of the gathered form, which no store can go below).
Rounds alternate between the sides. Outputs are compared after every round: every seed's neighbour list must
be equal between all sides. Figures: best and median of the rounds; ratios of medians.
Goals: memory store at least 10x networkx; SQLite store at most 0.5x the sqlite3 path's time; bulk upserts at
least as fast as executemany.
"""
import asyncio
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import time

import networkx as nx

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate  # noqa: E402

from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore  # noqa: E402
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore  # noqa: E402

ENTITIES = int(os.environ.get("BENCH_ENTITIES", "100000"))
RELATIONS = int(os.environ.get("BENCH_RELATIONS", "1000000"))
SEEDS = int(os.environ.get("BENCH_SEEDS", "1000"))
BULK = int(os.environ.get("BENCH_BULK", "200000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
BATCH = 20000

UPSERT = ("INSERT INTO relations(tenant,source_id,target_id,type,weight) VALUES(?,?,?,?,?) ON "
          "CONFLICT(tenant,source_id,target_id,type) DO UPDATE SET weight = weight + excluded.weight")


def graph():
    rng = random.Random(42)
    ids = [f"entity {i:06d}" for i in range(ENTITIES)]
    seen, rels = set(), []
    while len(rels) < RELATIONS:
        s, t = rng.randrange(ENTITIES), rng.randrange(ENTITIES)
        if s == t or (s, t) in seen:
            continue
        seen.add((s, t))
        rels.append((ids[s], ids[t], round(rng.uniform(0.1, 2.0), 3)))
    seeds = rng.sample(ids, SEEDS)
    return ids, rels, seeds


def walk(adj, start, depth):
    visited, out, frontier = {start}, [], [(start, 1.0)]
    for hop in range(1, depth + 1):
        nxt = []
        for node, pw in frontier:
            for target, w in adj(node):
                if target in visited:
                    continue
                visited.add(target)
                nw = pw * w
                out.append({"id": target, "hop": hop, "weight": 0.5 ** hop * nw})
                nxt.append((target, nw))
        frontier = nxt
        if not frontier:
            break
    return out


def nx_neighbors(G, seed):
    return walk(lambda n: ((t, a["weight"]) for t, a in G._adj[n].items()), seed, 2)


class Sqlite3Graph:
    """The store's statements on sqlite3, with the tenant's adjacency kept between calls until another
    connection changes the file."""

    def __init__(self, conn):
        self.conn, self.version, self.adj = conn, None, None

    def neighbors(self, seed):
        conn = self.conn
        version = conn.execute("PRAGMA data_version").fetchone()[0]
        if version != self.version:
            adj = {}
            for s, t, w in conn.execute("SELECT source_id,target_id,weight FROM relations WHERE tenant=?",
                                        ("__default__",)):
                adj.setdefault(s, []).append((t, w))
            self.adj, self.version = adj, version
        if conn.execute("SELECT 1 FROM entities WHERE tenant=? AND id=?", ("__default__", seed)).fetchone() is None:
            return []
        adj = self.adj
        return walk(lambda n: adj.get(n, ()), seed, 2)


async def load(store, ids, rels):
    for i in range(0, len(ids), BATCH):
        await asyncio.gather(*(store.upsert_entity(e) for e in ids[i:i + BATCH]))
    for i in range(0, len(rels), BATCH):
        await asyncio.gather(*(store.upsert_relation(s, t, "rel", weight=w) for s, t, w in rels[i:i + BATCH]))


def main():
    ids, rels, seeds = graph()
    tmp = tempfile.mkdtemp()
    try:
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        # Bulk upserts: the store's gathered upserts against executemany in one transaction. They run
        # first, before the walks' graphs exist: networkx's million edges are dicts the collector
        # would walk on every full pass the gathered coroutines set off, which executemany never does.
        bulk = rels[:BULK]

        def bulk_quarlo():
            path = os.path.join(tmp, f"bulk-{time.perf_counter_ns()}.db")
            store = SqliteGraphStore(path)
            t0 = time.perf_counter()
            for i in range(0, len(bulk), BATCH):
                loop.run_until_complete(asyncio.gather(
                    *(store.upsert_relation(s, t, "rel", weight=w) for s, t, w in bulk[i:i + BATCH])))
            bulk_quarlo.seconds.append(time.perf_counter() - t0)
            store.close()
            return path
        bulk_quarlo.seconds = []

        def bulk_sqlite3():
            path = os.path.join(tmp, f"bulk3-{time.perf_counter_ns()}.db")
            SqliteGraphStore(path).close()  # same schema
            conn = sqlite3.connect(path)
            conn.execute("PRAGMA journal_mode=WAL")
            t0 = time.perf_counter()
            with conn:
                conn.executemany(UPSERT, (("__default__", s, t, "rel", w) for s, t, w in bulk))
            bulk_sqlite3.seconds.append(time.perf_counter() - t0)
            conn.close()
            return path
        bulk_sqlite3.seconds = []

        def same_rows(paths):
            rows = []
            for path in paths.values():
                with sqlite3.connect(path) as conn:
                    rows.append(conn.execute("SELECT tenant, source_id, target_id, type, weight FROM relations "
                                             "ORDER BY tenant, source_id, target_id, type").fetchall())
            assert rows[0] == rows[1] and len(rows[0]) == len(bulk), "the bulk upserts stored different relations"

        bulk_rounds = max(1, ROUNDS - 1)
        times = alternate({"quarlo": bulk_quarlo, "sqlite3": bulk_sqlite3}, bulk_rounds, same_rows)
        bq, bs = times["quarlo"][1], times["sqlite3"][1]
        print(f"bulk upserts of {len(bulk):,} relations, {bulk_rounds} rounds (medians): quarlo {bq:.2f} s, sqlite3 "
              f"executemany {bs:.2f} s; the same relations stored every round; quarlo/sqlite3 = {bq / bs:.2f} "
              f"(goal <= 1.0)")

        # What the gathered form costs by itself: the same gathers of coroutines that each wait on a
        # future of their own, set in one sweep, with no store behind them.
        def gathered_alone():
            async def wait(futures):
                future = loop.create_future()
                futures.append(future)
                await future

            async def go():
                for i in range(0, len(bulk), BATCH):
                    futures = []
                    gathered = asyncio.gather(*(wait(futures) for _ in bulk[i:i + BATCH]))
                    await asyncio.sleep(0)
                    for future in futures:
                        future.set_result(None)
                    await gathered
            loop.run_until_complete(go())
        floor = alternate({"asyncio alone": gathered_alone}, bulk_rounds)["asyncio alone"][1]
        print(f"  asyncio alone, the same gathers of waiting coroutines with no store behind them: {floor:.2f} s "
              f"({floor / bs:.2f} of executemany)")

        memory = InMemoryGraphStore()
        loop.run_until_complete(load(memory, ids, rels))
        G = nx.DiGraph()
        G.add_nodes_from(ids)
        for s, t, w in rels:
            G.add_edge(s, t, weight=w)

        path = os.path.join(tmp, "graph.db")
        sqlite_store = SqliteGraphStore(path)
        loop.run_until_complete(load(sqlite_store, ids, rels))
        peer_conn = sqlite3.connect(path)
        peer_graph = Sqlite3Graph(peer_conn)

        checked = [0]

        def run_memory():
            async def go():
                return [await memory.neighbors(s, depth=2) for s in seeds]
            return loop.run_until_complete(go())

        def run_sqlite():
            async def go():
                return [await sqlite_store.neighbors(s, depth=2) for s in seeds]
            return loop.run_until_complete(go())

        def run_nx():
            return [nx_neighbors(G, s) for s in seeds]

        def run_sqlite3():
            return [peer_graph.neighbors(s) for s in seeds]

        def check(results):
            first, *others = results.values()
            assert all(other == first for other in others), "the walks differ"
            checked[0] += 1
            results_seen["memory"] = results["quarlo memory"]

        results_seen = {}
        times = alternate({"quarlo memory": run_memory, "quarlo sqlite": run_sqlite, "networkx": run_nx,
                           "sqlite3": run_sqlite3}, ROUNDS, check)
        results = results_seen
        reached = sum(len(r) for r in results["memory"])
        print(f"graph: {ENTITIES:,} entities, {RELATIONS:,} relations; {SEEDS:,} seeds, depth 2, "
              f"{reached:,} neighbour entries")
        for name, (best, median) in times.items():
            print(f"  {name:14s} best {best * 1e3:9.1f} ms  median {median * 1e3:9.1f} ms  "
                  f"({median / SEEDS * 1e6:9.1f} us per seed, median)")
        print(f"  outputs matched: all four sides gave equal neighbour lists in each of {checked[0]} rounds")
        mem, nxt = times["quarlo memory"][1], times["networkx"][1]
        sq, sq3 = times["quarlo sqlite"][1], times["sqlite3"][1]
        print(f"memory store vs networkx: {nxt / mem:.1f}x faster (goal >= 10x)")
        print(f"sqlite store vs sqlite3 (adjacency kept until the file changes): {sq / sq3:.2f}x the time "
              f"(goal <= 0.5)")
        sqlite_store.close()
        peer_conn.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
