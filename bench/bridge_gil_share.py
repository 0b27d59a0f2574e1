"""How long the main thread waits for the GIL while other threads search vectors in a loop.

Each figure comes from a child interpreter: it starts 1, 4 or 16 daemon threads, each with its own
asyncio loop awaiting one search after another (2,000 stored vectors of 32 dimensions, top 5), then,
once the setup's objects are collected, the main thread sleeps 10 ms forty times and records by how much each sleep overshot (the time it
waited to get the GIL back). Sides, alternating rounds, the side that goes first changing every round:
  quarlo: the knowledge store (InMemoryVectorStore.search), the SQLite memory store
          (SQLiteBackend.search with a query vector), the in-memory memory store (the semantic
          strategy over InMemoryBackend, which scores the records itself), and the knowledge base's semantic and hybrid
          search (KnowledgeRuntime.search on the engine's in-memory stores, 300 documents), and an
          MCP session's tools/list of 17,000 tools (MCPSession over StdioTransport, a Python server
          child per thread; the listing is checked for its length once)
  mcp_json (the MCP side's peer): the same exchange in plain asyncio, the answer's line read whole
          (StreamReader.readline) and parsed with json.loads
  numpy float32 (the peer): the same rows, (matrix @ query) and argpartition for the top 5, awaited
          in an `async def` so that its loop runs as quarlo's does
Every round checks that the knowledge store and numpy return the same five keys for one query. The
figure is the worst and the median overshoot in ms, and the searches all the busy threads made in a
second meanwhile. Goal: the worst at most 20 ms for every side and thread count. Last, one thread of
knowledge-store (or numpy) searches alone and then beside a thread that loops in pure Python: what
share of its searches it keeps when the other thread holds the GIL for whole switch intervals.

Then the loops over a caller's data, each call on its own (1 and 4 busy threads, louvain 16 too, 100
sleeps, numpy again the peer at the same counts); each busy thread drops what a call returned before
the next, so letting go of a large result is part of the loop measured:
  search_text:  InMemoryContentStore.search_text over 100,000 documents
  louvain:      LouvainCommunityDetector.detect, 20,000 nodes and 60,000 edges (a plain call)
  graph_edges:  InMemoryGraphStore.export_edges of that graph
  graph_chunks: InMemoryGraphStore.chunks_for_entities of every entity of that graph, each a member of
                three chunks out of 60,000
  bfs:          bfs_neighbors over that graph as a Python adjacency, depth 10 (a plain call)
  mem_query:    InMemoryBackend.query over 100,000 records
  sql_query:    SQLiteBackend.query over 100,000 records (one database file, made once), the 100,000
                records let go by the caller after each call
  sql_batch:    SQLiteBackend.get_batch of those 100,000 ids, the same
  qdrant_count: QdrantBackend.count of a tenant of 20,000 points, over the test suite's loopback stand-in of
                Qdrant's REST interface (a process of its own)
  qdrant_query: QdrantBackend.query of that tenant (its 20,000 records let go by the caller after each call)
  rehydrate:    MemoryGraph.rehydrate of 100,000 records, one link each (present after the first call)
  score_many:   CompositeScorer.score_many of those 100,000 records, fitted on them (a plain call)
  score_many_python: its pure-Python peer: a plain loop over the same 100,000 records making one pair
                (total, breakdown) each, the breakdown a slotted object of the seven signals and its own
                dict of the six weights, as score_many's are; the signal is a keyword share of the content
                (the same length of result, not the composite's values)
  truncate_rows: the ledgers' truncate_rows over 1,000,000 rows, limit 10 (a plain call)
  pg_batch:     PostgresBackend.get_batch of 100,000 ids of a private PostgreSQL server on loopback (the test
                suite's), every one stored
  pg_fetch:     the store's pool's fetch of a caller's statement answering 100,000 rows of three columns (made by
                generate_series on that server), each row a dict
  ledger_list:  InMemoryPredictionStore.list_by_status of 100,000 predictions
  ledger_sqlite: SQLitePredictionStore.list_by_status of 100,000 predictions (one database file, made once)
  reports:      build_calibration then build_audit of 50,000 settled views (a plain call)
  lessons:      LessonGate.evaluate then evaluate_quarantine_exit over those 50,000 views
  ledger_evidence: PredictionRuntime.get of one prediction whose ledger holds 100,000 observations
                (InMemoryPredictionStore)
  golden:       the evaluation harness's load_golden_dataset of a JSON Lines file of 100,000 examples (a plain
                call)
  bench_run:    the evaluation harness's run over 100,000 examples, the pipeline answering without suspending
  ndcg:         the harness's graded nDCG of 100,000 ranked ids against 100,000 grades (a plain call)
  tool_search:  ToolRegistry.search over 10,000 tool descriptors (a plain call)
  kw_filtered:  KeywordRetriever.retrieve with a metadata filter over 100,000 chunks of an InMemoryContentStore
                (the chunks that pass are ranked on the store's index)
  communities:  InMemoryCommunityStore.all_communities of 20,000 communities
  broadcast:    InMemoryCommunicationRuntime.broadcast to 20,000 named organizations, a new runtime for each
                call (so that the mailbox does not grow from one call to the next)
  mail_read:    InMemoryCommunicationRuntime.get_messages of an organization that sent the 100,000 messages of one
                mailbox (five broadcasts to 20,000 named organizations, made once), its copies let go by the caller
                after each call
  kw_scan:      KeywordRetriever.retrieve over 100,000 chunks of a content store that lists its chunks its own
                way (an InMemoryContentStore subclass overriding `all`), so that they are scanned, not indexed
  graph_leg:    GraphRetriever's graph leg for one seed entity with 20,000 neighbours, each a member of three
                chunks out of 60,000 (InMemoryGraphStore, a model stand-in naming the seed)
  leaf_prompt:  CommunityReporter's leaf prompt of a community of 20,000 entities, each related to the next
  org_register: InMemoryCommunicationRuntime.send of one message to each of 200,000 new organizations, one call
                each (each call files one organization in the mailbox's index by organization), then a new
                runtime (the full ones are kept: letting go of one is not this loop)
  org_register_python: its pure-Python peer: a slotted runtime whose send files the message in a dict of lists
                by organization (the index's work, in Python), one awaited call each, 200,000 organizations
                a runtime as above
  mcp_list:     MCPToolProvider.refresh over an MCP session of 17,000 tools (StdioTransport, the mcp side's Python
                server child per thread), then ToolRuntime.list_tools of its descriptors
  checkpoints:  InMemoryCheckpointManager.list_checkpoints of a workflow run's 100,000 checkpoints
  checkpoint_delete: InMemoryCheckpointManager.delete_checkpoints of a run's 100,000 checkpoints, the store filled
                again (100,000 saves) before each call
  checkpoint_load: InMemoryCheckpointManager.load_latest of a run's state of 100,000 node outputs, each a small dict
  checkpoint_sqlite_load: SQLiteCheckpointManager.load_latest of a run's state of 100,000 node outputs, each a small
                dict (a file of the thread's own in a temporary folder)
  otel_spans:   OTelTraceExporter.export of 100,000 spans (a plain call; its queue keeps what it has room for, nothing
                listens on its loopback endpoint)
  workflow_state: instance_from_state of a run's state of 100,000 node outputs, then checkpoint_state of the instance
  checkpoint_save: InMemoryCheckpointManager.save_checkpoint of a run's state of 100,000 node outputs, each a small
                dict, one output replaced before each call (a run's next checkpoint: the whole state walked, what
                changed kept)
  checkpoint_sqlite_save: SQLiteCheckpointManager.save_checkpoint of that state (a file of the thread's own in a
                temporary folder), its checkpoints deleted after each save so that the file does not grow
  checkpoint_save_1m: checkpoint_save's loop at 1,000,000 node outputs (the first call a run's first checkpoint)
  workflow_state_python: workflow_state's pure-Python peer: a slotted instance of the same sixteen fields made from
                the same state (each output copied by dict()) and its checkpoint state made back the same way, the
                caller dropping both, as the quarlo side does
  louvain_edges: LouvainCommunityDetector.detect of 200,000 ids named only by edges (600,000 of them, no node listed)
  louvain_one_level: LouvainCommunityDetector._one_level of an adjacency of 200,000 nodes (a ring, every third link to a
                random node), the same for every thread
  louvain_map_python: its result dict's pure-Python peer: dict(zip(keys, labels)) of the same 200,000 keys and labels,
                the dict an entry at a time as the interpreter grows it (no public way presizes one past 87,381 entries)
  rag_fuse:     FusionEngine.fuse, "rrf" then "none", of four lists of 25,000 candidates (100,000 in all)
  rag_steps:    Deduplicator.deduplicate of those 100,000 candidates in one list, then ScoreNormalizer.normalize of
                what it keeps (plain calls)
  rag_post:     PostRetrievalPipeline.process of the four lists, top 10
  mg_traverse:  MemoryGraph.traverse along a chain of 100,000 links (a hub links to each record too)
  mg_links:     MemoryGraph.get_relationships of that hub, both directions (100,000 outgoing links)
  graph_neighbors: InMemoryGraphStore.neighbors, depth 10, over 50,000 entities and 500,000 relations, one relation
                upserted before each walk (so that each walk makes its arcs' view again)
  entity_ids:   InMemoryGraphStore.entity_ids of 100,000 entities
  pii_detect:   PIIDetector.detect of a text of 100,000 e-mail addresses (a plain call)
  policy_merge: MemoryPolicy.merge of two policies admitting 3,000 tenants each, 1,500 of them shared (a plain call)
  redis_query:  RedisBackend.query of a tenant of 100,000 records of a private Redis server on loopback (the test
                suite's), the 100,000 records let go by the caller after each call
  redis_batch:  RedisBackend.get_batch of those 100,000 ids, the same (these two sides sleep 800 times, several
                whole calls of seconds each)
  redis_query_python: redis_query's plain-Python peer: redis-py's asyncio client reads the same tenant (SMEMBERS,
                then HGETALL in pipelines of 1,000 without a transaction), each hash a dict of texts, checked once
                against the store's records (800 sleeps too)
  pg_tenants:   PostgresBackend.tenants of a store of 100,000 tenants (one record each) of the pg_batch server
  plugin_names: RegistrationStore.get_all_plugin_names, then get_services of one of its ten plugins, over 100,000
                service records (a plain call)
  mem_put:      InMemoryBackend.put of one record a call, 350,000 records a store, then a new store (the full one
                let go, which is part of the loop measured)
  model_unregister: ModelMetadataRegistry.unregister of one model of a provider's 100,000, then its register again
                (back at the end), one call each
  workflow_list: InMemoryWorkflowRegistry.list_workflows of 20,000 definitions
  workflow_list_python: its pure-Python peer: a slotted registry listing 20,000 slotted definitions of the same
                sixteen fields (one slotted node each) into slotted rows of the same nine fields, each row sharing
                its definition's tags (checked once against InMemoryWorkflowRegistry's rows)
  mg_traverse_python: mg_traverse's pure-Python peer: the same links as a dict of lists of (target, relationship,
                properties) tuples, walked depth-first into the same entry dicts (checked once against
                MemoryGraph.traverse on the first 2,000 links)
  mg_links_python: mg_links's pure-Python peer: the hub's links of that dict listed into the same entry dicts
  pii_detect_python: pii_detect's pure-Python peer: re.finditer of an e-mail pattern alone over the same text, one
                slotted dataclass finding (category, text, offsets, confidence) each, checked once against
                PIIDetector.detect's offsets
  eval_register: InMemoryEvaluationRegistry.register of one result a call, 700,000 a registry, then a new
                registry (the full one let go, which is part of the loop measured)
  plan_search:  InMemoryPlanRegistry.search for two tags over 100,000 plans (a plain call)
  propose:      InMemoryConsensusEngine.propose of one proposal a call, 350,000 proposals an engine, then a new
                engine (the full one let go, which is part of the loop measured)
  open_requests: InMemoryCommunicationRuntime.send of one request-response message a call under a correlation id of
                its own, left open (no time to live), 350,000 a runtime, then a new runtime as above
  model_unregister_python: model_unregister's pure-Python peer: a slotted registry of a dict of providers, each a
                dict of names to records (pop, the provider dropped with its last, setdefault and set), the same
                churn of the same 100,000 models, checked once against ModelMetadataRegistry's order of names
  mem_put_python: mem_put's pure-Python peer: a slotted store whose awaited put files the record in a dict of
                dicts by tenant and id, 350,000 a store, then a new store (the full one let go), checked once
                against InMemoryBackend.query's ids
  eval_register_python: eval_register's pure-Python peer: a slotted registry of one dict, 700,000 a registry, then
                a new registry (the full one let go), checked once against list_names
  open_requests_python: open_requests' pure-Python peer: a slotted runtime whose send files the message in a dict of
                lists by receiver and an open request under its correlation id (a slotted record of requester,
                deadline, reply and its own asyncio.Event), refusing an id already open; checked once against
                InMemoryCommunicationRuntime (the same mailbox, the same answer to await_reply)
  propose_python: propose's pure-Python peer: a slotted engine filing each proposal and an empty ballot list of its own
                under its id (dict.setdefault both), checked once against InMemoryConsensusEngine's tally of one vote
  checkpoint_drop: an InMemoryCheckpointManager made, a run's state of 100,000 node outputs (each a small dict)
                saved in it, and the store let go (the save's own steps are part of the loop measured)
  store_drop:   an InMemoryContentStore filled with 100,000 texts and let go (the filling too)
  instance_drop: a WorkflowInstance made with an output of 100,000 small dicts (each copied) and let go (the
                copying too)
  mcp_list_json: the mcp_json peer in this table, at mcp_list's thread counts and sleeps: the same listing of
                17,000 tools, its line read whole and json.loads'd in plain asyncio
  instance_replace: instance_drop's record made the same way, its output replaced by an empty dict, then let go (the
                replaced output is the large value let go)
  store_drop_python: store_drop's pure-Python peer: a slotted store whose awaited store files each text in a dict
                of the tenant's values and its ordinal in a dict of ordinals (the content store's bucket and its
                index's ordinals, in Python), 100,000 texts a store, then let go
  checkpoint_delete_python: checkpoint_delete's pure-Python peer: a slotted manager whose awaited save draws "cp_"
                and 8 hex digits of 32 random bits (random.getrandbits, a taken id drawn again: os.urandom lets the
                GIL go at each read, which starts a waiting thread's switch interval over), keeps a copy of the
                state (its dicts, lists and tuples copied, the leaves shared) under the id in one dict and files
                the id in a list by workflow; its delete pops the workflow's list and each id from the dict. The
                same 100,000 saves and one delete a call, checked once against InMemoryCheckpointManager (the
                ids' form, the listing, the latest state, the counts, a state kept as a copy)
  checkpoint_drop_python: checkpoint_drop's pure-Python peer: that manager made, the same state of 100,000 node
                outputs saved in it (each output copied), and the manager let go
  mcp_list_python: mcp_list's pure-Python peer: slotted session, provider and runtime in plain asyncio (each answer's
                line read whole and json.loads'd, the entries checked, the cache of definitions replaced whole, a ping,
                then a slotted descriptor of the same fields made for each cached tool, its default containers made on
                first read), checked once against ours (the same descriptors in the same order)

A busy thread's own loop (`own_loop` as the first side named runs it alone): 4 and 16 threads, each
with its own asyncio loop busy in knowledge-store searches, beside a task on the same loop that times
`asyncio.sleep(0.002)`, for 3 s; the peer is the same loop doing 1.5 ms of pure-Python work, then
`await asyncio.sleep(0)`, in place of the searches. The main thread meanwhile either sleeps 10 ms at
a time or waits for the threads in `join` (which lets the GIL go for the whole run). The figure is,
per run, the median and the worst over the threads of each thread's worst lateness (how much later
than 2 ms its sleep ended; a thread whose loop never comes back to its timer before the run ends, kept
from the GIL throughout, is late by the time since its timer last ran, the whole run when it never did), and, with the sleeps, the main thread's 10 ms sleeps (median and worst
overshoot). Goal, in both shapes: the searching loops late by at most 1.2 times the pure-Python loop's figure
or 5 ms (median), and 1.2 times or 20 ms (worst).

Finalisers on the main thread (`finalisers` as the first side named): 2 and 8 daemon threads, each an
asyncio loop of InMemoryBackend.query(tenant="t", limit=300) over 300 records, each query followed by
five cycles of garbage whose `__del__` calls `time.sleep(0)`; the main thread makes 100,000 such cycles,
so its own collections run those finalisers, each a wait for the GIL. The peer's threads make the same
garbage around a loop of pure Python of the same length. 100 children a side and thread count; the
figure is how many took more than 1 s for the main thread's work (a starved one is ended at 20 s), and
the median and worst time it took. Goal: none over 1 s. Then one collection on the main thread of
2,000 such cycles beside the same threads (whose loops make no garbage), 10 children a side: the
seconds `gc.collect()` takes (alone, about 0.15 s).

With GIL_SHARE_GC=off in the environment, each child turns the cyclic collector off once its setup is
collected: a side that makes or holds many Python objects (100,000 records) also shows the collector's
full passes over them in its worst figure, which are the interpreter's and not the call's.

An interpreter without numpy runs the other sides and says that the numpy peer is left out; a busy
thread whose setup raises fails its child, with its traceback, rather than leaving the main thread
waiting for it.

    python3 bench/bridge_gil_share.py [ROUNDS] [SIDE ...]   (sides: all, or the searches' and loops' names)
"""
import os
import subprocess
import sys

# The predictions of the ledger sides (put before CHILD and MAKE_LEDGER).
LEDGER_ROWS = r"""
def ledger_predictions(n):
    # A ledger's predictions: created within a day, a reference class of 500, every other one in a
    # hypothesis set of two.
    import datetime, random
    from quarlo.runtime.prediction import contracts as pc
    rr, t0 = random.Random(1), datetime.datetime(2026, 5, 1)
    out = []
    for i in range(n):
        created = t0 - datetime.timedelta(seconds=rr.randrange(86400))
        out.append(pc.Prediction("p%d" % i, "__default__", "q", "h", pc.Falsifier("exact", "x", None, ("m",)), (),
                                 (pc.BasisRef("d", "1"),), (i % 10) / 10, created, created + datetime.timedelta(days=2),
                                 created, "ann", "user", reference_class="c%d" % (i % 500),
                                 hypothesis_set=None if i % 2 else "h%d" % (i // 4)))
    return out
"""

CHILD = r"""
import asyncio, os, random, statistics, subprocess, sys, threading, time, traceback
KIND, THREADS = sys.argv[1], int(sys.argv[2])
SLEEPS = int(os.environ.get("SLEEPS", "40"))
DIM, ROWS = 32, 2000
WORDS = ["alpha", "beta", "gamma", "delta", "topic", "subject", "river", "stone"]
started = threading.Semaphore(0)
SETUP_FAILED = []  # a busy thread's setup that raised (its traceback): the child fails with it
CHECKED = []  # sides whose answers a busy thread compared with quarlo's
QDRANT_SERVER = os.environ.get("QDRANT_SERVER", "")

def rows():
    r = random.Random(1)
    return [[r.random() for _ in range(DIM)] for _ in range(ROWS)]

async def make_search():
    r = random.Random(threading.get_ident())
    if KIND == "numpy":
        import numpy as np
        m = np.array(rows(), dtype=np.float32)
        async def search(q):
            s = m @ np.array(q, dtype=np.float32)
            top = np.argpartition(-s, 5)[:5]
            return top[np.argsort(-s[top])]
        return lambda: search([r.random() for _ in range(DIM)])
    if KIND == "search_text":
        from quarlo.runtime.knowledge import InMemoryContentStore
        cs, rr = InMemoryContentStore(), random.Random(1)
        for i in range(100000):
            await cs.store("d%d" % i, " ".join(rr.choice(WORDS) for _ in range(8)) + " %d" % i)
        return lambda: cs.search_text("river", 5)
    if KIND in ("louvain", "graph_edges", "graph_chunks", "bfs"):
        rr, n = random.Random(1), 20000
        nodes = ["e%d" % i for i in range(n)]
        edges = [(nodes[rr.randrange(n)], nodes[rr.randrange(n)], 1.0) for _ in range(3 * n)]
        if KIND == "louvain":
            from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
            detector = LouvainCommunityDetector()
            async def detect():
                detector.detect(edges, nodes)
            return detect
        if KIND == "bfs":
            from quarlo.runtime.knowledge.graph_store import bfs_neighbors
            adj = {}
            for a, b, w in edges:
                adj.setdefault(a, []).append((b, w))
            async def walk():
                bfs_neighbors(adj, "e1", 10)
            return walk
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
        graph = InMemoryGraphStore()
        for e in nodes:
            await graph.upsert_entity(e)
        for a, b, w in edges:
            await graph.upsert_relation(a, b, "rel", weight=w)
        if KIND == "graph_chunks":
            for i, e in enumerate(nodes):
                for c in range(3):
                    await graph.add_membership(e, "c%d" % rr.randrange(3 * n))
            weighted = {e: 1.0 / (1 + i % 7) for i, e in enumerate(nodes)}
            return lambda: graph.chunks_for_entities(weighted)
        return lambda: graph.export_edges()
    if KIND == "mem_query":
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        mb, now = InMemoryBackend(), datetime.datetime.now()
        for i in range(100000):
            await mb.put(MemoryRecord(id="r%d" % i, content="note %d" % i, memory_type=MemoryType.FACT, tenant="t",
                                      version=1, metadata={}, created_at=now, updated_at=now))
        return lambda: mb.query(tenant="t")
    if KIND in ("qdrant_count", "qdrant_query"):
        # The test suite's loopback stand-in of Qdrant's REST interface, in a process of its own (its
        # threads would otherwise wait for this one's GIL), holding 20,000 points of tenant "t".
        from quarlo.memory.backend.qdrant import QdrantBackend
        server = subprocess.Popen([sys.executable, "-c", QDRANT_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=dict(os.environ))
        url = server.stdout.readline().strip()
        store = QdrantBackend(url)
        assert await store.count(tenant="t") == 20000
        if KIND == "qdrant_query":
            assert len(await store.query(tenant="t")) == 20000
            return lambda: store.query(tenant="t")
        return lambda: store.count(tenant="t")
    if KIND in ("rehydrate", "score_many", "score_many_python"):
        import datetime
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        rr, now = random.Random(1), datetime.datetime.now()
        records = [MemoryRecord(id="r%d" % i, content=" ".join(rr.choice(WORDS) for _ in range(8)),
                                memory_type=MemoryType.FACT, tenant="t", version=1, metadata={}, created_at=now,
                                updated_at=now, related_to=["r%d" % ((i + 1) % 100000)]) for i in range(100000)]
        if KIND == "rehydrate":
            from quarlo.memory.graph import MemoryGraph
            graph = MemoryGraph()
            return lambda: graph.rehydrate(records, tenant="t")
        from quarlo.memory.plan import MemoryPlan, StrategyType
        from quarlo.memory.scoring import CompositeScorer
        scorer, plan = CompositeScorer(), MemoryPlan(strategy=StrategyType.KEYWORD, query="river stone", top_k=5)
        scorer.fit(plan, records)
        if KIND == "score_many_python":
            class Breakdown:
                __slots__ = ("entity", "concept", "keyword", "recency", "embedding", "llm", "total", "weights")
            query, zero = frozenset(("river", "stone")), 0.0
            async def score():
                out = []
                for rec in records:
                    words = rec.content.split()
                    b = Breakdown()
                    b.keyword = sum(w in query for w in words) / len(words)
                    b.entity = b.concept = b.recency = b.embedding = b.llm = zero
                    b.total = 0.2 * b.keyword
                    b.weights = {"entity": 0.3, "concept": 0.4, "keyword": 0.2, "recency": 0.1, "importance": 0.2,
                                 "retrieval_boost": 1.0}
                    out.append((b.total, b))
                return out
            ours, theirs = scorer.score_many(plan, records), await score()
            assert len(ours) == len(theirs) and set(ours[0][1].weights) == set(theirs[0][1].weights)
            return score
        async def score():
            scorer.score_many(plan, records)
        return score
    if KIND == "truncate_rows":
        from quarlo.runtime.prediction import contracts
        ledger = [object() for _ in range(1000000)]
        async def truncate():
            contracts.truncate_rows(ledger, 10)
        return truncate
    if KIND == "pg_fetch":
        from quarlo.memory.backend.postgres import PostgresBackend
        pool = await PostgresBackend(os.environ["GIL_SHARE_PG"])._get_pool()
        sql = "select g as id, 'note ' || g as content, g * 0.5 as score from generate_series(1, 100000) g"
        return lambda: pool.fetch(sql)
    if KIND in ("ledger_list", "ledger_sqlite"):
        if KIND == "ledger_sqlite":
            from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
            ledger = SQLitePredictionStore(os.environ["GIL_SHARE_LEDGER"])
        else:
            from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
            ledger = InMemoryPredictionStore()
            for p in ledger_predictions(100000):
                await ledger.put(p)
        return lambda: ledger.list_by_status(None)
    if KIND == "ledger_evidence":
        from quarlo.runtime.prediction import contracts as pc
        from quarlo.runtime.prediction.comparators import builtin_comparators
        from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
        from quarlo.runtime.prediction.runtime import PredictionRuntime
        ledger, (watched,) = InMemoryPredictionStore(), ledger_predictions(1)
        await ledger.put(watched)
        for i in range(100000):
            await ledger.append_evidence("p0", pc.Evidence(0, pc.EvidenceGrade.OBSERVED, "obs", "m", "", "x",
                                                           watched.opens_at, watched.opens_at, 0.75, "op%d" % i))
        runtime = PredictionRuntime(ledger, builtin_comparators(), clock=lambda: watched.horizon_at)
        return lambda: runtime.get("p0")
    if KIND in ("reports", "lessons"):
        import datetime
        from quarlo.runtime.prediction import contracts as pc, lesson as L, reporting as R
        t0, wrong = datetime.datetime(2026, 5, 1), pc.PredictionErrorKind.WRONG_HYPOTHESIS
        views = [pc.PredictionView(p, pc.PredictionStatus.SETTLED, pc.Verdict.CORRECT, None, wrong, None,
                                   pc.CalibrationBasis.NO_MAP, None, 1, pc.EvidenceGrade.CONFIRMED, False, 0,
                                   settled_at=t0 + datetime.timedelta(days=1)) for p in ledger_predictions(50000)]
        if KIND == "reports":
            async def report():
                R.build_calibration(views, min_n=2)
                R.build_audit(views, trust_gate_armed=True)
            return report
        class Checker:
            async def check(self, candidate, *, tenant=None):
                return pc.ContradictionEvidence(pc.ContradictionVerdict.PASSED, (), ())
        class Sink:
            async def record(self, lesson, category, tenant, *, derived_from=None, source_reliability=None):
                return "m1"
        gate, candidate = L.LessonGate(Sink(), Checker()), L.LessonCandidate("x", None, L.LessonSubject.ERROR, wrong)
        quarantined = L.QuarantinedLesson("l", None, t0, ("p0", "p1"))
        async def lessons():
            await gate.evaluate(candidate, views)
            L.evaluate_quarantine_exit(quarantined, views)
        return lessons
    if KIND == "golden":
        import tempfile
        from quarlo.runtime.evaluation.harness import load_golden_dataset
        path = os.path.join(tempfile.mkdtemp(), "golden.jsonl")
        with open(path, "w") as f:
            for i in range(100000):
                f.write('{"question": "question %d", "expected_answer": "answer %d", "expected_source_ids": ["d%d"]}\n'
                        % (i, i, i))
        async def load():
            load_golden_dataset(path)
        return load
    if KIND == "bench_run":
        from quarlo.runtime.evaluation import harness
        examples = [harness.GoldenExample("q%d" % i, "a", ["d%d" % i]) for i in range(100000)]
        answer = {"answer": "a", "source_ids": ["d1", "d2"], "contexts": ["c"]}
        async def pipeline(question):
            return answer
        return lambda: harness.run(examples, pipeline)
    if KIND == "ndcg":
        from quarlo.runtime.evaluation import harness
        ranked = ["d%d" % i for i in range(100000)]
        grades = {d: i % 4 for i, d in enumerate(ranked)}
        async def ndcg():
            harness._ndcg(ranked, [], grades)
        return ndcg
    if KIND == "tool_search":
        from quarlo.tools.contracts import ToolCategory, ToolDescriptor
        from quarlo.tools.registry import ToolRegistry
        rr, tools = random.Random(1), ToolRegistry()
        for i in range(10000):
            tools.register_descriptor(ToolDescriptor(name="tool%d" % i, version="1", category=ToolCategory.COMPUTATION,
                                                     provider="p", description=" ".join(rr.choice(WORDS) for _ in range(8)),
                                                     tags=["t%d" % (i % 7)]))
        async def search():
            tools.search("river")
        return search
    if KIND == "kw_filtered":
        from quarlo.runtime.knowledge import InMemoryContentStore, KeywordRetriever
        from quarlo.runtime.knowledge.contracts import KnowledgeChunk
        from quarlo.runtime.knowledge.storage import StorageRegistry
        rr, cs, reg = random.Random(1), InMemoryContentStore(), StorageRegistry()
        reg.register("content", cs)
        for i in range(100000):
            await cs.store("c%d" % i, KnowledgeChunk("c%d" % i, " ".join(rr.choice(WORDS) for _ in range(8)), "s", "t",
                                                     0, 0.0, metadata={"k": i % 2}))
        retriever = KeywordRetriever(reg)
        return lambda: retriever.retrieve("river", None, [], 5, 0.0, filters={"k": 1}, tenant=None)
    if KIND == "communities":
        from quarlo.runtime.knowledge.community.store import Community, InMemoryCommunityStore
        rr, cs = random.Random(1), InMemoryCommunityStore()
        for i in range(20000):
            await cs.upsert_community(Community("c%d" % rr.randrange(10 ** 9), i % 3))
        return lambda: cs.all_communities()
    if KIND == "broadcast":
        from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
        ids = ["o%d" % i for i in range(20000)]
        async def broadcast():
            await InMemoryCommunicationRuntime().broadcast("o", {"x": 1}, ids)
        return broadcast
    if KIND == "mail_read":
        from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
        runtime, ids = InMemoryCommunicationRuntime(), ["o%d" % i for i in range(20000)]
        for _ in range(5):
            await runtime.broadcast("o", {"x": 1}, ids)
        async def read():
            assert len(await runtime.get_messages("o")) == 100000
        return read
    if KIND == "org_register_python":
        class Runtime:
            __slots__ = ("by_org",)

            def __init__(self):
                self.by_org = {}

            async def send(self, envelope):
                box = self.by_org.get(envelope.message.receiver_id)
                if box is None:
                    box = self.by_org[envelope.message.receiver_id] = []
                box.append(envelope)
        from quarlo.swarm.types.models import Message, MessageEnvelope
        envelopes = [MessageEnvelope(Message(message_id="m%d" % i, sender_id="s", receiver_id="o%d" % i, content={}),
                                     ttl=1e9) for i in range(200000)]
        # Both file the same messages by organization.
        from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
        ours, theirs = InMemoryCommunicationRuntime(), Runtime()
        for e in envelopes[:1000]:
            await ours.send(e)
            await theirs.send(e)
        for org in ("o0", "o517", "o999"):
            got = await ours.get_messages(org)
            assert [m.message_id for m in got] == [e.message.message_id for e in theirs.by_org[org]]
        full, at = [], [Runtime(), 0]
        def register_python():
            if at[1] == len(envelopes):
                full.append(at[0])
                at[0], at[1] = Runtime(), 0
            at[1] += 1
            return at[0].send(envelopes[at[1] - 1])
        return register_python
    if KIND == "org_register":
        from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
        from quarlo.swarm.types.models import Message, MessageEnvelope
        envelopes = [MessageEnvelope(Message(message_id="m%d" % i, sender_id="s", receiver_id="o%d" % i, content={}),
                                     ttl=1e9) for i in range(200000)]
        full, at = [], [InMemoryCommunicationRuntime(), 0]
        def register():
            if at[1] == len(envelopes):
                full.append(at[0])
                at[0], at[1] = InMemoryCommunicationRuntime(), 0
            at[1] += 1
            return at[0].send(envelopes[at[1] - 1])
        return register
    if KIND == "mem_put":
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        now = datetime.datetime.now()
        records = [MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                metadata={}, created_at=now, updated_at=now) for i in range(350000)]
        at = [InMemoryBackend(), 0]
        def put():
            if at[1] == len(records):
                at[0], at[1] = InMemoryBackend(), 0
            at[1] += 1
            return at[0].put(records[at[1] - 1])
        return put
    if KIND == "propose":
        from quarlo.swarm import Proposal
        from quarlo.swarm.consensus import InMemoryConsensusEngine
        proposals = [Proposal(proposal_id="p%d" % i) for i in range(350000)]
        at = [InMemoryConsensusEngine(), 0]
        def propose():
            if at[1] == len(proposals):
                at[0], at[1] = InMemoryConsensusEngine(), 0
            at[1] += 1
            return at[0].propose(proposals[at[1] - 1])
        return propose
    if KIND == "open_requests":
        from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope, MessageType
        envelopes = [MessageEnvelope(Message(sender_id="a", receiver_id="b", correlation_id="c%d" % i,
                                             message_type=MessageType.REQUEST_RESPONSE), ttl=None)
                     for i in range(350000)]
        at = [InMemoryCommunicationRuntime(), 0]
        def request():
            if at[1] == len(envelopes):
                at[0], at[1] = InMemoryCommunicationRuntime(), 0
            at[1] += 1
            return at[0].send(envelopes[at[1] - 1])
        return request
    if KIND == "open_requests_python":
        class Pending:
            __slots__ = ("requester", "expires_at", "reply", "arrived")

            def __init__(self, requester, expires_at):
                self.requester, self.expires_at, self.reply, self.arrived = requester, expires_at, None, asyncio.Event()

        class Runtime:
            __slots__ = ("mail", "pending")

            def __init__(self):
                self.mail, self.pending = {}, {}

            async def send(self, envelope):
                msg = envelope.message
                if msg.correlation_id in self.pending:
                    raise ValueError(msg.correlation_id)
                box = self.mail.get(msg.receiver_id)
                if box is None:
                    box = self.mail[msg.receiver_id] = []
                box.append(msg)
                self.pending[msg.correlation_id] = Pending(msg.sender_id, None)
                return msg

            async def reply(self, envelope, correlation_id):
                p = self.pending[correlation_id]
                p.reply = envelope.message
                p.arrived.set()

            async def await_reply(self, correlation_id, requester):
                p = self.pending[correlation_id]
                await p.arrived.wait()
                del self.pending[correlation_id]
                return p.reply
        from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope, MessageType
        envelopes = [MessageEnvelope(Message(sender_id="a", receiver_id="b", correlation_id="c%d" % i,
                                             message_type=MessageType.REQUEST_RESPONSE), ttl=None)
                     for i in range(350000)]
        ours, theirs = InMemoryCommunicationRuntime(), Runtime()
        for e in envelopes[:1000]:
            await ours.send(e)
            await theirs.send(e)
        assert [m.correlation_id for m in await ours.get_messages("b")] == [m.correlation_id
                                                                            for m in theirs.mail["b"]]
        for side in (ours, theirs):
            await side.reply(MessageEnvelope(Message(sender_id="b", receiver_id="a", content={"n": 7})), "c517")
        assert (await ours.await_reply("c517", "a")).content == (await theirs.await_reply("c517", "a")).content
        at = [Runtime(), 0]
        def request_python():
            if at[1] == len(envelopes):
                at[0], at[1] = Runtime(), 0
            at[1] += 1
            return at[0].send(envelopes[at[1] - 1])
        return request_python
    if KIND == "propose_python":
        class Engine:
            __slots__ = ("proposals", "ballots")

            def __init__(self):
                self.proposals, self.ballots = {}, {}

            async def propose(self, proposal):
                pid = proposal.proposal_id
                self.proposals.setdefault(pid, proposal)
                self.ballots.setdefault(pid, [])
                return pid
        from quarlo.swarm import Proposal, Vote
        from quarlo.swarm.consensus import InMemoryConsensusEngine
        proposals = [Proposal(proposal_id="p%d" % i) for i in range(350000)]
        ours, theirs = InMemoryConsensusEngine(), Engine()
        for p in proposals[:1000]:
            assert await ours.propose(p) == await theirs.propose(p)
        vote = Vote(proposal_id="p517", organization_id="o", vote_value="yes")
        await ours.vote(vote)
        theirs.ballots["p517"].append(vote)
        assert (await ours.get_result("p517")).total_votes == len(theirs.ballots["p517"]) == 1
        at = [Engine(), 0]
        def propose_python():
            if at[1] == len(proposals):
                at[0], at[1] = Engine(), 0
            at[1] += 1
            return at[0].propose(proposals[at[1] - 1])
        return propose_python
    if KIND == "model_unregister":
        from quarlo.runtime.model.contracts.metadata import ModelInfo
        from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry
        registry, models = ModelMetadataRegistry(), [ModelInfo("m%d" % i, provider="p") for i in range(100000)]
        for m in models:
            registry.register(m)
        turn = [0]
        async def churn():
            m = models[turn[0] % 1000 * 97]
            turn[0] += 1
            registry.unregister("p", m.name)
            registry.register(m)
        return churn
    if KIND == "eval_register":
        from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry
        names = ["e%d" % i for i in range(700000)]
        at = [InMemoryEvaluationRegistry(), 0]
        async def register():
            if at[1] == len(names):
                at[0], at[1] = InMemoryEvaluationRegistry(), 0
            at[1] += 1
            at[0].register(names[at[1] - 1], at[1])
        return register
    if KIND == "model_unregister_python":
        from quarlo.runtime.model.contracts.metadata import ModelInfo
        from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

        class Registry:
            __slots__ = ("providers",)

            def __init__(self):
                self.providers = {}

            def register(self, model):
                self.providers.setdefault(model.provider, {})[model.name] = model

            def unregister(self, provider, name):
                models = self.providers.get(provider)
                if models is not None and models.pop(name, None) is not None and not models:
                    del self.providers[provider]
        models = [ModelInfo("m%d" % i, provider="p") for i in range(100000)]
        ours, registry = ModelMetadataRegistry(), Registry()
        for m in models:
            ours.register(m)
            registry.register(m)
        for turn in range(3000):  # both keep the same order through a churn
            m = models[turn % 1000 * 97]
            for r in (ours, registry):
                r.unregister("p", m.name)
                r.register(m)
        assert list(ours._models["p"]) == list(registry.providers["p"])
        turn = [0]
        async def churn_python():
            m = models[turn[0] % 1000 * 97]
            turn[0] += 1
            registry.unregister("p", m.name)
            registry.register(m)
        return churn_python
    if KIND == "mem_put_python":
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType

        class Store:
            __slots__ = ("by_tenant",)

            def __init__(self):
                self.by_tenant = {}

            async def put(self, record):
                self.by_tenant.setdefault(record.tenant, {})[record.id] = record
        now = datetime.datetime.now()
        records = [MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                metadata={}, created_at=now, updated_at=now) for i in range(350000)]
        ours, theirs = InMemoryBackend(), Store()
        for rec in records[:1000]:
            await ours.put(rec)
            await theirs.put(rec)
        assert [x.id for x in await ours.query(tenant="t")] == list(theirs.by_tenant["t"])
        at = [Store(), 0]
        def put_python():
            if at[1] == len(records):
                at[0], at[1] = Store(), 0
            at[1] += 1
            return at[0].put(records[at[1] - 1])
        return put_python
    if KIND == "eval_register_python":
        from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry

        class Registry:
            __slots__ = ("items",)

            def __init__(self):
                self.items = {}

            def register(self, name, value):
                self.items[name] = value
        names = ["e%d" % i for i in range(700000)]
        ours, theirs = InMemoryEvaluationRegistry(), Registry()
        for i, n in enumerate(names[:1000] + names[:10]):
            ours.register(n, i)
            theirs.register(n, i)
        assert ours.list_names() == list(theirs.items) and ours.all() == list(theirs.items.values())
        at = [Registry(), 0]
        async def register_python():
            if at[1] == len(names):
                at[0], at[1] = Registry(), 0
            at[1] += 1
            at[0].register(names[at[1] - 1], at[1])
        return register_python
    if KIND == "plan_search":
        from quarlo.runtime.planning.contracts import ExecutionPlan
        from quarlo.runtime.planning.registry import InMemoryPlanRegistry
        registry = InMemoryPlanRegistry()
        for i in range(100000):
            registry.register(ExecutionPlan("p%d" % i, "g", [], {}, "sequential", metadata={"tags": ["a", "b%d" % (i % 2)]}))
        assert len(registry.search(["a", "b1"])) == 50000
        async def search():
            registry.search(["a", "b1"])
        return search
    if KIND == "workflow_list":
        from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition
        from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
        registry = InMemoryWorkflowRegistry()
        for i in range(20000):
            await registry.register(WorkflowDefinition("w%d" % i, "1", "", [NodeDefinition("n", "step")], []))
        assert len(await registry.list_workflows()) == 20000
        return registry.list_workflows
    if KIND == "workflow_list_python":
        from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition
        from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
        class Node:
            __slots__ = ("name", "node_type", "config", "timeout", "retry_policy", "compensation", "dependencies",
                         "max_visits", "metadata")
            def __init__(self, name, node_type):
                self.name, self.node_type, self.config, self.timeout, self.retry_policy = name, node_type, {}, None, None
                self.compensation, self.dependencies, self.max_visits, self.metadata = None, [], 1, {}
        class Definition:
            __slots__ = ("name", "version", "description", "nodes", "edges", "input_schema", "output_schema",
                         "variables", "tags", "category", "enabled", "max_concurrency", "channels", "channel_defaults",
                         "max_total_visits", "metadata")
            def __init__(self, name, version, description, nodes, edges):
                self.name, self.version, self.description, self.nodes, self.edges = name, version, description, nodes, edges
                self.input_schema = self.output_schema = self.category = self.max_concurrency = None
                self.max_total_visits = None
                self.variables, self.tags, self.enabled, self.channels = {}, [], True, {}
                self.channel_defaults, self.metadata = {}, {}
        class Row:
            __slots__ = ("name", "version", "description", "tags", "category", "enabled", "node_count", "created_at",
                         "updated_at")
            def __init__(self, name, version, description, tags, category, enabled, node_count, created_at, updated_at):
                self.name, self.version, self.description, self.tags = name, version, description, tags
                self.category, self.enabled, self.node_count = category, enabled, node_count
                self.created_at, self.updated_at = created_at, updated_at
        class Registry:
            __slots__ = ("latest", "versions")
            def __init__(self):
                self.latest, self.versions = {}, {}
            async def register(self, d):
                self.latest[d.name] = self.versions[(d.name, d.version)] = d
            async def list_workflows(self, tag=None, category=None, enabled=True):
                out = []
                for d in self.latest.values():
                    if enabled and not d.enabled or tag and tag not in d.tags or category and d.category != category:
                        continue
                    out.append(Row(d.name, d.version, d.description, d.tags, d.category, d.enabled, len(d.nodes),
                                   0.0, 0.0))
                return out
        registry = Registry()
        for i in range(20000):
            await registry.register(Definition("w%d" % i, "1", "", [Node("n", "step")], []))
        ours = InMemoryWorkflowRegistry()
        for i in range(20000):
            await ours.register(WorkflowDefinition("w%d" % i, "1", "", [NodeDefinition("n", "step")], []))
        fields = Row.__slots__
        assert ([tuple(getattr(r, f) for f in fields) for r in await registry.list_workflows()] ==
                [tuple(getattr(r, f) for f in fields) for r in await ours.list_workflows()])
        del ours
        return registry.list_workflows
    if KIND == "store_drop_python":
        class Store:
            __slots__ = ("buckets", "ordinals")

            def __init__(self):
                self.buckets, self.ordinals = {}, {}

            async def store(self, key, value, tenant="default"):
                bucket = self.buckets.get(tenant)
                if bucket is None:
                    bucket = self.buckets[tenant] = {}
                    self.ordinals[tenant] = {}
                bucket[key] = value
                ordinals = self.ordinals[tenant]
                ordinals.setdefault(key, len(ordinals))

            async def get(self, key, tenant="default"):
                return self.buckets.get(tenant, {}).get(key)
        from quarlo.runtime.knowledge import InMemoryContentStore
        ours, theirs = InMemoryContentStore(), Store()
        for i in range(1000):
            await ours.store("d%d" % i, "text %d" % i)
            await theirs.store("d%d" % i, "text %d" % i)
        assert [await ours.get("d%d" % i) for i in range(1000)] == [await theirs.get("d%d" % i) for i in range(1000)]
        async def make_and_drop_python():
            held = Store()
            for i in range(100000):
                await held.store("d%d" % i, "text %d" % i)
            del held
        return make_and_drop_python
    if KIND in ("checkpoint_delete_python", "checkpoint_drop_python"):
        # The in-memory checkpoint store in Python: ids of 32 random bits, a taken one drawn again (from the
        # random module: os.urandom, quarlo's source, lets the GIL go at every read, and each such release
        # starts a waiting thread's switch interval over); each state copied container by container, its
        # leaves shared, as quarlo's freeze keeps it; the ids filed by workflow, oldest first.
        from random import getrandbits
        COPIED = {dict, list, tuple}

        def freeze(v):
            t = type(v)
            if t is dict:
                return {k: freeze(x) if type(x) in COPIED else x for k, x in v.items()}
            if t is list:
                return [freeze(x) if type(x) in COPIED else x for x in v]
            if t is tuple:
                return tuple([freeze(x) if type(x) in COPIED else x for x in v])
            return v

        class Manager:
            __slots__ = ("checkpoints", "by_workflow")

            def __init__(self):
                self.checkpoints, self.by_workflow = {}, {}

            async def save_checkpoint(self, workflow_id, state):
                cid = "cp_%08x" % getrandbits(32)
                while cid in self.checkpoints:
                    cid = "cp_%08x" % getrandbits(32)
                self.checkpoints[cid] = freeze(state)
                ids = self.by_workflow.get(workflow_id)
                if ids is None:
                    ids = self.by_workflow[workflow_id] = []
                ids.append(cid)
                return cid

            async def load_latest(self, workflow_id):
                ids = self.by_workflow.get(workflow_id)
                return freeze(self.checkpoints[ids[-1]]) if ids else None

            async def list_checkpoints(self, workflow_id):
                return list(self.by_workflow.get(workflow_id, ()))

            async def delete_checkpoints(self, workflow_id):
                ids = self.by_workflow.pop(workflow_id, ())
                checkpoints = self.checkpoints
                for cid in ids:
                    checkpoints.pop(cid, None)
                return len(ids)
        import re
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        outputs = {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}
        if not CHECKED:  # the first busy thread checks that the answers are quarlo's
            CHECKED.append(KIND)
            ours, theirs = InMemoryCheckpointManager(), Manager()
            for i in range(1000):
                a, b = await ours.save_checkpoint("wf", {"step": i}), await theirs.save_checkpoint("wf", {"step": i})
                assert re.fullmatch("cp_[0-9a-f]{8}", a) and re.fullmatch("cp_[0-9a-f]{8}", b)
            assert len(await ours.list_checkpoints("wf")) == len(await theirs.list_checkpoints("wf")) == 1000
            assert await ours.load_latest("wf") == await theirs.load_latest("wf") == {"step": 999}
            assert await ours.delete_checkpoints("wf") == await theirs.delete_checkpoints("wf") == 1000
            assert await ours.list_checkpoints("wf") == await theirs.list_checkpoints("wf") == []
            state = {"node_outputs": outputs, "visits": [1, (2, [3])]}
            await ours.save_checkpoint("big", state)
            await theirs.save_checkpoint("big", state)
            kept = theirs.checkpoints[(await theirs.list_checkpoints("big"))[0]]
            assert kept == await ours.load_latest("big") == state
            copied = kept["node_outputs"]["n7"]
            assert copied is not outputs["n7"] and copied["t"] is outputs["n7"]["t"]
            del ours, theirs, kept, copied
        if KIND == "checkpoint_delete_python":
            store = Manager()
            async def delete_python():
                for i in range(100000):
                    await store.save_checkpoint("wf", {"step": i})
                assert await store.delete_checkpoints("wf") == 100000
            return delete_python
        async def make_and_drop_python():
            held = Manager()
            await held.save_checkpoint("wf", {"node_outputs": outputs})
            del held
        return make_and_drop_python
    if KIND in ("checkpoint_drop", "store_drop", "instance_drop", "instance_replace"):
        from quarlo.runtime.knowledge import InMemoryContentStore
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        from quarlo.runtime.workflow.contracts import WorkflowInstance
        outputs = {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}
        async def make_and_drop():
            if KIND == "checkpoint_drop":
                held = InMemoryCheckpointManager()
                await held.save_checkpoint("wf", {"node_outputs": outputs})
            elif KIND == "store_drop":
                held = InMemoryContentStore()
                for i in range(100000):
                    await held.store("d%d" % i, "text %d" % i)
            else:
                held = WorkflowInstance("w", "n", "1", "completed", {}, output={k: dict(v) for k, v in outputs.items()})
                if KIND == "instance_replace":
                    held.output = {}
                    assert held.output == {}
            del held
        return make_and_drop
    if KIND == "checkpoints":
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        for i in range(100000):
            await store.save_checkpoint("wf", {"step": i})
        async def listing():
            assert len(await store.list_checkpoints("wf")) == 100000
        return listing
    if KIND == "checkpoint_delete":
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        async def delete():
            for i in range(100000):
                await store.save_checkpoint("wf", {"step": i})
            assert await store.delete_checkpoints("wf") == 100000
        return delete
    if KIND == "checkpoint_load":
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        await store.save_checkpoint("wf", {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}})
        async def load():
            assert len((await store.load_latest("wf"))["node_outputs"]) == 100000
        return load
    if KIND == "checkpoint_sqlite_load":
        import tempfile
        from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
        store = SQLiteCheckpointManager(os.path.join(tempfile.mkdtemp(), "cp.db"))
        await store.save_checkpoint("wf", {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}})
        async def load():
            assert len((await store.load_latest("wf"))["node_outputs"]) == 100000
        return load
    if KIND == "otel_spans":
        import datetime, logging
        from quarlo.observability.exporters.otel import OTelTraceExporter
        from quarlo.observability.tracing.span import Span, SpanKind, SpanStatus
        logging.disable(logging.CRITICAL)
        now = datetime.datetime.now(datetime.timezone.utc)
        exporter = OTelTraceExporter("svc", "http://127.0.0.1:9/v1/traces")
        spans = [Span("t%d" % (i // 10), "s%d" % i, None, "op", SpanKind.INTERNAL, now, now, 0.1, SpanStatus.OK, None,
                      {"n": i}, [], None, None, None, None, None, None) for i in range(100000)]
        async def export():
            exporter.export(spans)
        return export
    if KIND == "workflow_state":
        from quarlo.runtime.workflow.checkpoint import checkpoint_state, instance_from_state
        state = {"workflow_id": "w", "workflow_name": "n", "workflow_version": "1", "status": "running", "input": {},
                 "node_outputs": {"n%d" % i: {"v": i} for i in range(100000)}, "channels": {}, "visits": {},
                 "waiting_nodes": [], "created_at": None, "updated_at": None}
        async def round_trip():
            checkpoint_state(instance_from_state(state))
        return round_trip
    if KIND == "workflow_state_python":
        class Instance:
            __slots__ = ("workflow_id", "workflow_name", "workflow_version", "status", "input", "output", "channels",
                         "visits", "metadata", "created_at", "updated_at", "node_states", "context", "checkpoint_id",
                         "completed_at", "error")
        def from_state(s):
            i = Instance()
            i.workflow_id, i.workflow_name, i.workflow_version = s["workflow_id"], s["workflow_name"], s["workflow_version"]
            i.status, i.input = s["status"], dict(s["input"])
            i.output = {name: dict(out) for name, out in s["node_outputs"].items()}
            i.channels, i.visits = dict(s.get("channels", {})), dict(s.get("visits", {}))
            i.created_at, i.updated_at = s.get("created_at", 0.0), s.get("updated_at", 0.0)
            i.metadata = {"waiting_nodes": list(s.get("waiting_nodes", []))}
            i.node_states, i.context, i.checkpoint_id, i.completed_at, i.error = {}, None, None, None, None
            return i
        def to_state(i):
            return {"workflow_id": i.workflow_id, "workflow_name": i.workflow_name, "workflow_version": i.workflow_version,
                    "status": i.status, "input": dict(i.input),
                    "node_outputs": {name: dict(out) for name, out in i.output.items()}, "channels": dict(i.channels),
                    "visits": dict(i.visits), "waiting_nodes": list(i.metadata.get("waiting_nodes", [])),
                    "created_at": i.created_at, "updated_at": i.updated_at}
        state = {"workflow_id": "w", "workflow_name": "n", "workflow_version": "1", "status": "running", "input": {},
                 "node_outputs": {"n%d" % i: {"v": i} for i in range(100000)}, "channels": {}, "visits": {},
                 "waiting_nodes": [], "created_at": None, "updated_at": None}
        assert to_state(from_state(state))["node_outputs"] == state["node_outputs"]
        async def round_trip_python():
            to_state(from_state(state))
        return round_trip_python
    if KIND in ("checkpoint_save", "checkpoint_save_1m"):
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store, at, n = InMemoryCheckpointManager(), [0], 1000000 if KIND == "checkpoint_save_1m" else 100000
        state = {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(n)}}
        async def save():
            at[0] += 1
            state["node_outputs"]["n%d" % (at[0] % n)] = {"v": -at[0], "t": "y"}
            assert (await store.save_checkpoint("wf", state)).startswith("cp_")
        return save
    if KIND == "checkpoint_sqlite_save":
        import tempfile
        from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
        store = SQLiteCheckpointManager(os.path.join(tempfile.mkdtemp(), "cp.db"))
        state = {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}}
        async def save():
            assert (await store.save_checkpoint("wf", state)).startswith("cp_")
            assert await store.delete_checkpoints("wf") == 1
        return save
    if KIND == "louvain_edges":
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        rr, n = random.Random(1), 200000
        names = ["e%d" % i for i in range(n)]
        edges = [(names[rr.randrange(n)], names[rr.randrange(n)], 1.0) for _ in range(3 * n)]
        detector = LouvainCommunityDetector()
        async def detect_edges():
            detector.detect(edges, [])
        return detect_edges
    if KIND in ("louvain_one_level", "louvain_map_python"):
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        rr, n = random.Random(1), 200000
        names = ["e%d" % i for i in range(n)]
        adj = {k: {} for k in names}
        for i in range(n):
            a, z = names[i], names[(i + 1) % n] if i % 3 else names[rr.randrange(n)]
            adj[a][z] = adj[a].get(z, 0.0) + 1.0
            adj[z][a] = adj[z].get(a, 0.0) + 1.0
        labels = LouvainCommunityDetector._one_level(adj)
        if KIND == "louvain_one_level":
            async def one_level():
                LouvainCommunityDetector._one_level(adj)
            return one_level
        values = list(labels.values())
        assert dict(zip(names, values)) == labels
        async def map_python():
            dict(zip(names, values))
        return map_python
    if KIND in ("rag_fuse", "rag_steps", "rag_post"):
        from quarlo.interfaces.rag.adapter import RetrievalCandidate
        from quarlo.rag.fusion import FusionEngine
        from quarlo.rag.post import Deduplicator, PostRetrievalPipeline, ScoreNormalizer
        rr = random.Random(1)
        lists = {"p%d" % p: [RetrievalCandidate("t", rr.random(), "s%d" % (i % 3), None if i % 50 == 0 else "d%d" % rr.randrange(60000))
                             for i in range(25000)] for p in range(4)}
        flat = [c for items in lists.values() for c in items]
        engine, dedup, norm, post = FusionEngine(), Deduplicator(), ScoreNormalizer(), PostRetrievalPipeline()
        async def rag():
            if KIND == "rag_fuse":
                await engine.fuse(lists, "rrf")
                await engine.fuse(lists, "none")
            elif KIND == "rag_steps":
                norm.normalize(dedup.deduplicate(flat))
            else:
                await post.process(lists, top_k=10)
        return rag
    if KIND in ("mg_traverse", "mg_links"):
        from quarlo.memory.graph import MemoryGraph
        graph = MemoryGraph()
        for i in range(100000):
            await graph.create("r%d" % i, "r%d" % (i + 1), "related_to")
            await graph.create("hub", "r%d" % i, "supports")
        if KIND == "mg_traverse":
            return lambda: graph.traverse("r0", depth=10 ** 6)
        return lambda: graph.get_relationships("hub", "both")
    if KIND in ("mg_traverse_python", "mg_links_python"):
        # The same links in plain Python: a dict of lists of (target, relationship, properties), and
        # the hub's incoming links as (source, relationship), walked and listed into the same dicts.
        edges, reverse = {}, {}
        def create(source, target, relationship):
            edges.setdefault(source, []).append((target, relationship, {}))
            reverse.setdefault(target, []).append((source, relationship))
        for i in range(100000):
            create("r%d" % i, "r%d" % (i + 1), "related_to")
            create("hub", "r%d" % i, "supports")
        def traverse(start, depth):
            out, seen, stack = [], {start}, [[start, edges.get(start, ()), 0, 1]]
            while stack:
                top = stack[-1]
                links = top[1]
                if top[2] >= len(links):
                    stack.pop()
                    continue
                target, relationship, properties = links[top[2]]
                top[2] += 1
                if target in seen:
                    continue
                d = top[3]
                out.append({"id": target, "relationship": relationship, "depth": d, "properties": properties})
                if d + 1 <= depth:
                    seen.add(target)
                    stack.append([target, edges.get(target, ()), 0, d + 1])
            return out
        def links(node):
            out = [{"source": node, "target": t, "relationship": r, "properties": p} for t, r, p in edges.get(node, ())]
            out += [{"source": s, "target": node, "relationship": r, "properties": {}} for s, r in reverse.get(node, ())]
            return out
        if KIND == "mg_traverse_python":
            async def step():
                return traverse("r0", 10 ** 6)
        else:
            async def step():
                return links("hub")
        if not CHECKED:  # the first busy thread checks that the answers are quarlo's
            CHECKED.append(KIND)
            from quarlo.memory.graph import MemoryGraph
            graph = MemoryGraph()
            for i in range(2000):
                await graph.create("r%d" % i, "r%d" % (i + 1), "related_to")
                await graph.create("hub", "r%d" % i, "supports")
            small = (await graph.traverse("r0", depth=10 ** 6) if KIND == "mg_traverse_python"
                     else await graph.get_relationships("hub", "both"))
            whole = await step()
            assert small == whole[:2000], "peers disagree"
        return step
    if KIND == "pii_detect_python":
        # A plain Python scan for the e-mail addresses alone, one slotted finding each.
        import dataclasses, re
        @dataclasses.dataclass(slots=True)
        class Finding:
            type: str
            value: str
            start: int
            end: int
            confidence: float
        pattern = re.compile(r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}")
        text = " ".join("user%d@example.com" % i for i in range(100000))
        def scan():
            return [Finding("email", m.group(), m.start(), m.end(), 0.95) for m in pattern.finditer(text)]
        if not CHECKED:
            CHECKED.append(KIND)
            from quarlo.memory.pii import PIIDetector
            assert [(f.value, f.start, f.end) for f in PIIDetector().detect(text)] == \
                [(f.value, f.start, f.end) for f in scan()], "peers disagree"
        async def detect():
            scan()
        return detect
    if KIND in ("graph_neighbors", "entity_ids"):
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
        rr, n = random.Random(1), 50000
        graph = InMemoryGraphStore()
        for i in range(n):
            await graph.upsert_entity("e%d" % i)
        if KIND == "entity_ids":
            for i in range(n, 2 * n):
                await graph.upsert_entity("entity number %d" % i)
            return lambda: graph.entity_ids()
        for _ in range(10 * n):
            await graph.upsert_relation("e%d" % rr.randrange(n), "e%d" % rr.randrange(n), "rel")
        async def walk():
            # A write between walks: each walk makes the arcs' view again.
            await graph.upsert_relation("e%d" % r.randrange(n), "e%d" % r.randrange(n), "rel")
            await graph.neighbors("e1", depth=10)
        return walk
    if KIND == "pii_detect":
        from quarlo.memory.pii import PIIDetector
        detector, text = PIIDetector(), " ".join("user%d@example.com" % i for i in range(100000))
        async def detect():
            detector.detect(text)
        return detect
    if KIND == "policy_merge":
        from quarlo.memory.policy import MemoryPolicy
        a = MemoryPolicy(allowed_tenants=["tenant-%d" % i for i in range(3000)])
        b = MemoryPolicy(allowed_tenants=["tenant-%d" % i for i in range(1500, 4500)])
        async def merge():
            a.merge(b)
        return merge
    if KIND == "kw_scan":
        from quarlo.runtime.knowledge import InMemoryContentStore, KeywordRetriever
        from quarlo.runtime.knowledge.contracts import KnowledgeChunk
        from quarlo.runtime.knowledge.storage import StorageRegistry

        class Listed(InMemoryContentStore):
            async def all(self, *, tenant=None):
                return await super().all(tenant=tenant)

        rr, cs, reg = random.Random(1), Listed(), StorageRegistry()
        reg.register("content", cs)
        for i in range(100000):
            await cs.store("c%d" % i, KnowledgeChunk("c%d" % i, " ".join(rr.choice(WORDS) for _ in range(8)), "s", "t",
                                                     0, 0.0))
        retriever = KeywordRetriever(reg)
        return lambda: retriever.retrieve("river", None, [], 5, 0.0, tenant=None)
    if KIND in ("graph_leg", "leaf_prompt"):
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
        rr, g, n = random.Random(1), InMemoryGraphStore(), 20000
        await g.upsert_entity("seed")
        for i in range(n):
            await g.upsert_entity("e%d" % i)
            await g.upsert_relation("seed" if KIND == "graph_leg" else "e%d" % i, "e%d" % ((i + 1) % n), "rel")
            for j in range(3):
                await g.add_membership("e%d" % i, "c%d" % rr.randrange(3 * n))
        if KIND == "leaf_prompt":
            from quarlo.runtime.knowledge.community.reporter import CommunityReporter
            from quarlo.runtime.knowledge.community.store import Community
            async def nothing(chunk_id, *, tenant=None):
                return None
            reporter, community = CommunityReporter(None, g, nothing), Community("c", 0, {"e%d" % i for i in range(n)})
            return lambda: reporter._leaf_prompt(community, None)
        from quarlo.runtime.knowledge.contracts import KnowledgeChunk
        from quarlo.runtime.knowledge.graph_retrieval import GraphRetriever

        class Model:
            async def complete(self, prompt):
                return '{"entities": [{"name": "seed"}]}'

        leg = GraphRetriever(None, g, Model(), lambda chunk_id, tenant=None: KnowledgeChunk(chunk_id, "t", "s", "t", 0, 0.0))
        return lambda: leg._graph_leg("q", 5, None, [])
    if KIND == "redis_query_python":
        # The plain-Python peer of redis_query: redis-py's asyncio client (its own parser: no hiredis
        # here), the tenant's ids by SMEMBERS, then their hashes by HGETALL in pipelines of 1,000 without
        # a transaction, each hash a dict of texts; checked once against the store's records.
        import redis.asyncio as aioredis
        from quarlo.memory.backend.redis import RedisBackend
        client = aioredis.from_url(os.environ["GIL_SHARE_REDIS"], decode_responses=True)
        async def read():
            ids = sorted(await client.smembers("memory:tenant:t"))
            hashes = []
            for i in range(0, len(ids), 1000):
                pipe = client.pipeline(transaction=False)
                for rid in ids[i:i + 1000]:
                    pipe.hgetall("memory:record:t\x00" + rid)
                hashes.extend(await pipe.execute())
            return hashes
        ours = await RedisBackend(os.environ["GIL_SHARE_REDIS"]).query(tenant="t")
        assert sorted(h["id"] for h in await read()) == sorted(r.id for r in ours)
        del ours
        return read
    if KIND in ("redis_query", "redis_batch"):
        from quarlo.memory.backend.redis import RedisBackend
        store = RedisBackend(os.environ["GIL_SHARE_REDIS"])
        if KIND == "redis_batch":
            ids = ["r%d" % i for i in range(100000)]
            return lambda: store.get_batch(ids)
        return lambda: store.query(tenant="t")
    if KIND == "plugin_names":
        from quarlo.plugins.registration import RegistrationStore
        registrations = RegistrationStore()
        for i in range(100000):
            registrations.add_service("p%d" % (i % 10), object, object, None, None)
        async def plugin_names():
            registrations.get_all_plugin_names()
            registrations.get_services("p3")
        return plugin_names
    if KIND == "pg_tenants":
        from quarlo.memory.backend.postgres import PostgresBackend
        return PostgresBackend(os.environ["GIL_SHARE_PG_TENANTS"]).tenants
    if KIND == "pg_batch":
        from quarlo.memory.backend.postgres import PostgresBackend
        store = PostgresBackend(os.environ["GIL_SHARE_PG"])
        ids = ["r%d" % i for i in range(100000)]
        return lambda: store.get_batch(ids)
    if KIND in ("sql_query", "sql_batch"):
        from quarlo.memory.backend.sqlite import SQLiteBackend
        store = SQLiteBackend(os.environ["GIL_SHARE_DB"])
        if KIND == "sql_batch":
            ids = ["r%d" % i for i in range(100000)]
            return lambda: store.get_batch(ids)
        return lambda: store.query(tenant="t")
    if KIND == "store":
        from quarlo.runtime.knowledge import InMemoryVectorStore
        vs = InMemoryVectorStore()
        for i, v in enumerate(rows()):
            await vs.store("k%d" % i, v, {})
        return lambda: vs.search([r.random() for _ in range(DIM)], 5)
    if KIND == "sqlite":
        import datetime, tempfile
        from quarlo.memory.backend.sqlite import SQLiteBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store = SQLiteBackend(os.path.join(tempfile.mkdtemp(), "m.db"))
        now = datetime.datetime.now()
        for i, v in enumerate(rows()):
            await store.put(MemoryRecord(id="r%d" % i, content="note %d" % i, memory_type=MemoryType.FACT,
                                         tenant="t", version=1, metadata={}, created_at=now, updated_at=now,
                                         embedding=v))
        return lambda: store.search([r.random() for _ in range(DIM)], tenant="t", limit=5)
    if KIND == "memory":
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.plan import MemoryPlan, StrategyType
        from quarlo.memory.policy import MemoryPolicy
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.repositories import MemoryReadRepository
        from quarlo.memory.strategy import SemanticStrategy
        from quarlo.memory.types import MemoryType
        store = InMemoryBackend()
        now = datetime.datetime.now()
        for i, v in enumerate(rows()):
            await store.put(MemoryRecord(id="r%d" % i, content="note %d" % i, memory_type=MemoryType.FACT,
                                         tenant="t", version=1, metadata={}, created_at=now, updated_at=now,
                                         embedding=v))

        class Embedder:
            needs_corpus_fit = False

            async def embed(self, text):
                return [r.random() for _ in range(DIM)]

        strategy, repo = SemanticStrategy(Embedder()), MemoryReadRepository(store)
        plan = MemoryPlan(strategy=StrategyType.SEMANTIC, query="q", top_k=5)
        policy = MemoryPolicy.for_tenant("t")
        return lambda: strategy.retrieve(plan, policy, repo)
    if KIND in ("mcp", "mcp_json", "mcp_list", "mcp_list_json", "mcp_list_python"):
        # A server child with one tools/list page of 17,000 tools, each with a small input schema.
        from quarlo.tools.mcp import MCPSession, StdioTransport
        server = "\n".join([
            "import json, sys",
            "tools = [{'name': 'tool_%d' % i, 'description': 'Does thing %d to a file' % i, 'inputSchema': {",
            "    'type': 'object', 'properties': {'path': {'type': 'string'}, 'count': {'type': 'integer'}},",
            "    'required': ['path']}} for i in range(17000)]",
            "for line in sys.stdin:",
            "    msg = json.loads(line)",
            "    if msg.get('id') is None:",
            "        continue",
            "    result = {'tools': tools} if msg['method'] == 'tools/list' else {'protocolVersion': '2025-06-18'}",
            "    sys.stdout.write(json.dumps({'jsonrpc': '2.0', 'id': msg['id'], 'result': result}) + '\\n')",
            "    sys.stdout.flush()",
        ])
        if KIND == "mcp_list":
            # A provider over the session, refreshed, and the runtime's listing of its descriptors.
            from quarlo.tools import ToolProviderRegistry, ToolRuntime
            from quarlo.tools.mcp import MCPToolProvider
            session = MCPSession(StdioTransport([sys.executable, "-c", server]), timeout=60.0)
            await session.initialize()
            provider = MCPToolProvider(session, name="srv")
            providers = ToolProviderRegistry()
            providers.register(provider)
            runtime = ToolRuntime(providers)
            async def refreshed():
                await provider.refresh()
                return await runtime.list_tools()
            assert len(await refreshed()) == 17000
            return refreshed
        if KIND == "mcp_list_python":
            # mcp_list's pure-Python peer: the session, provider and runtime in plain asyncio, each a slotted class
            # doing what ours does: a JSON-RPC request a line, its answer's line read whole and json.loads'd, the
            # listing's entries checked, the cache of definitions by name replaced whole, a ping for the health
            # check, then a descriptor of the same fields made for each cached tool and the enabled ones listed.
            import datetime, enum, json

            class Category(str, enum.Enum):
                CUSTOM = "custom"

            class Capability:
                __slots__ = ("read_only", "destructive", "network_access", "file_access", "database_access",
                             "shell_access", "deterministic", "idempotent", "supports_streaming",
                             "supports_cancellation", "requires_confirmation", "estimated_duration_ms",
                             "max_concurrent", "cost_per_invocation", "cost_per_token")
                def __init__(self):
                    self.read_only, self.destructive, self.network_access, self.file_access = True, False, False, False
                    self.database_access, self.shell_access, self.deterministic, self.idempotent = False, False, True, True
                    self.supports_streaming, self.supports_cancellation, self.requires_confirmation = False, True, False
                    self.estimated_duration_ms, self.max_concurrent = 0.0, 1
                    self.cost_per_invocation, self.cost_per_token = 0.0, 0.0

            # A descriptor's fields past the six a provider gives: the constants read as defaults, the containers
            # made on their first read and kept (as ours makes them), so that a listing makes neither.
            CONSTANTS = {"author": "", "enabled": True, "deprecated": False, "avg_latency_ms": 0.0,
                         "is_deterministic": True, "supports_streaming": False, "supports_cancellation": True,
                         "cost_per_invocation": 0.0, "cost_per_token": 0.0, "required": False}
            MADE = {"output_schema": dict, "capabilities": Capability, "required_permissions": list, "tags": list,
                    "secrets": list}
            now, utc = datetime.datetime.now, datetime.timezone.utc

            class Descriptor:
                __slots__ = ("name", "version", "category", "provider", "description", "input_schema", "output_schema",
                             "capabilities", "required_permissions", "tags", "author", "created_at", "updated_at",
                             "enabled", "deprecated", "avg_latency_ms", "is_deterministic", "supports_streaming",
                             "supports_cancellation", "cost_per_invocation", "cost_per_token", "secrets", "required")
                def __init__(self, name, version, category, provider, description, input_schema):
                    self.name, self.version, self.category, self.provider = name, version, category, provider
                    self.description, self.input_schema = description, input_schema
                    self.created_at = self.updated_at = now(utc)
                def __getattr__(self, field):
                    if field in CONSTANTS:
                        return CONSTANTS[field]
                    make = MADE.get(field)
                    if make is None:
                        raise AttributeError(field)
                    value = make()
                    setattr(self, field, value)
                    return value

            class Session:
                __slots__ = ("proc", "next_id")
                async def request(self, method, params=None):
                    self.next_id += 1
                    message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
                    if params is not None:
                        message["params"] = params
                    self.proc.stdin.write(json.dumps(message).encode() + b"\n")
                    await self.proc.stdin.drain()
                    answer = json.loads(await self.proc.stdout.readline())
                    if answer.get("id") != self.next_id or "result" not in answer:
                        raise RuntimeError("unexpected answer")
                    return answer["result"]
                async def ping(self):
                    await self.request("ping")
                    return True
                async def tools_list(self):
                    tools, cursor = [], None
                    while True:
                        result = await self.request("tools/list", {"cursor": cursor} if cursor else {})
                        entries = result.get("tools") or []
                        for entry in entries:
                            if type(entry) is not dict or type(entry.get("name", "")) is not str:
                                raise RuntimeError("malformed tools/list entry")
                        tools += entries
                        cursor = result.get("nextCursor")
                        if not cursor:
                            return tools

            class Provider:
                __slots__ = ("session", "_name", "_prefix", "_priority", "_raw_by_exposed")
                def __init__(self, session, name):
                    self.session, self._name, self._prefix, self._priority, self._raw_by_exposed = session, name, None, 60, {}
                async def refresh(self):
                    fresh = {}
                    for definition in await self.session.tools_list():
                        fresh[definition["name"]] = definition
                    self._raw_by_exposed = fresh
                    return list(fresh)
                async def health_check(self):
                    try:
                        return await self.session.ping()
                    except Exception:
                        return False
                async def list_tools(self):
                    name, custom = self._name, Category.CUSTOM
                    out = []
                    for exposed, definition in self._raw_by_exposed.items():
                        schema = definition.get("inputSchema")
                        out.append(Descriptor(exposed, "1.0", custom, name, definition.get("description") or "",
                                              dict(schema) if schema else {}))
                    return out

            class Runtime:
                __slots__ = ("providers",)
                def __init__(self, providers):
                    self.providers = providers
                async def list_tools(self, category=None, provider=None, enabled=True):
                    collected = []
                    for p in sorted(self.providers, key=lambda p: p._priority):
                        if await p.health_check():
                            collected += await p.list_tools()
                    if category is not None:
                        collected = [d for d in collected if d.category == category]
                    if provider:
                        collected = [d for d in collected if d.provider == provider]
                    if enabled:
                        collected = [d for d in collected if d.enabled]
                    return collected

            session = Session()
            session.proc = await asyncio.create_subprocess_exec(sys.executable, "-c", server, stdin=asyncio.subprocess.PIPE,
                                                                stdout=asyncio.subprocess.PIPE, limit=64 << 20)
            session.next_id = 0
            await session.request("initialize", {"protocolVersion": "2025-06-18"})
            provider = Provider(session, "srv")
            runtime = Runtime([provider])
            async def refreshed():
                await provider.refresh()
                return await runtime.list_tools()
            # Checked once against ours: the same descriptors, in the same order.
            from quarlo.tools import ToolProviderRegistry, ToolRuntime
            from quarlo.tools.mcp import MCPToolProvider
            theirs = MCPSession(StdioTransport([sys.executable, "-c", server]), timeout=60.0)
            await theirs.initialize()
            ours_provider = MCPToolProvider(theirs, name="srv")
            registry = ToolProviderRegistry()
            registry.register(ours_provider)
            await ours_provider.refresh()
            fields = ("name", "version", "provider", "description", "input_schema", "output_schema", "tags", "enabled",
                      "author", "cost_per_invocation")
            row = lambda d: tuple(getattr(d, f) for f in fields) + (d.category.value, d.capabilities.read_only)
            mine = await refreshed()
            assert len(mine) == 17000 and list(map(row, mine)) == list(map(row, await ToolRuntime(registry).list_tools()))
            await theirs.close()
            del theirs, ours_provider, registry, mine
            return refreshed
        if KIND in ("mcp_json", "mcp_list_json"):
            # The peer: the same exchange in plain asyncio, each answer's line read whole and json.loads'd.
            import json
            proc = await asyncio.create_subprocess_exec(sys.executable, "-c", server, stdin=asyncio.subprocess.PIPE,
                                                        stdout=asyncio.subprocess.PIPE, limit=64 << 20)
            ids = iter(range(1, 1 << 62))
            async def listing():
                proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": next(ids), "method": "tools/list"}).encode() + b"\n")
                await proc.stdin.drain()
                return json.loads(await proc.stdout.readline())["result"]["tools"]
            assert len(await listing()) == 17000
            return listing
        session = MCPSession(StdioTransport([sys.executable, "-c", server]), timeout=60.0)
        await session.initialize()
        assert len(await session.tools_list()) == 17000
        return session.tools_list
    import logging
    logging.disable(logging.CRITICAL)
    from quarlo import Engine
    from quarlo.runtime.knowledge import KnowledgeIngestRequest
    engine = Engine()
    await engine.__aenter__()
    kr = engine.container.knowledge_runtime()
    docs = [{"content": "document %d on topic %d and subject %d" % (i, i % 17, i % 5), "id": "d%d" % i}
            for i in range(300)]
    await kr.ingest(KnowledgeIngestRequest(documents=docs, source_id="s", tenant="t"))
    strategy = KIND
    return lambda: kr.search("topic %d subject %d" % (r.randrange(17), r.randrange(5)), strategy=strategy,
                             tenant="t", similarity_threshold=0.0)

done = [0] * THREADS

def busy(i):
    async def go():
        try:
            step = await make_search()
        except BaseException:
            SETUP_FAILED.append(traceback.format_exc())
            started.release()
            return
        started.release()
        while True:
            await step()
            done[i] += 1
    asyncio.run(go())

for i in range(THREADS):
    threading.Thread(target=busy, args=(i,), daemon=True).start()
for _ in range(THREADS):
    started.acquire()
if SETUP_FAILED:
    sys.stderr.write("a busy thread's setup failed:\n" + SETUP_FAILED[0])
    sys.stderr.flush()
    os._exit(1)
# The setup's objects are collected now, so that a full collection the setup made due does not fall
# within the sleeps; what the calls themselves make is collected as they run.
import gc
gc.collect()
if os.environ.get("GIL_SHARE_GC") == "off":  # to tell the collector's own pauses from the calls' steps
    gc.disable()
if len(sys.argv) > 3:  # beside a pure-Python loop: the busy threads' searches a second, alone and beside it
    def spin():
        while True:
            x = 0
            for j in range(1000):
                x += j
    time.sleep(0.2)
    count, began = sum(done), time.perf_counter()
    time.sleep(1.0)
    alone = (sum(done) - count) / (time.perf_counter() - began)
    threading.Thread(target=spin, daemon=True).start()
    time.sleep(0.2)
    count, began = sum(done), time.perf_counter()
    time.sleep(1.0)
    print("%.0f %.0f" % (alone, (sum(done) - count) / (time.perf_counter() - began)))
    os._exit(0)
time.sleep(0.2)
count, began = sum(done), time.perf_counter()
over = []
for _ in range(SLEEPS):
    t = time.perf_counter()
    time.sleep(0.01)
    over.append((time.perf_counter() - t) * 1e3 - 10.0)
rate = (sum(done) - count) / (time.perf_counter() - began)
print("%.1f %.1f %.0f" % (max(over), statistics.median(over), rate))
os._exit(0)
"""

OWN_LOOP = r"""
import asyncio, os, random, statistics, sys, threading, time
KIND, THREADS, SECONDS, MAIN = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
DIM, ROWS = 32, 2000
started, go = threading.Semaphore(0), threading.Event()
late = [0.0] * THREADS
# When each thread's timer last ran (the run's start until it first does): a thread kept from the GIL
# for the rest of the run never times a sleep, and is late by all that time, not on time.
seen = [0.0] * THREADS
until = [0.0]

async def make_work():
    r = random.Random(threading.get_ident())
    if KIND == "store":
        from quarlo.runtime.knowledge import InMemoryVectorStore
        vs = InMemoryVectorStore()
        rr = random.Random(1)
        for i in range(ROWS):
            await vs.store("k%d" % i, [rr.random() for _ in range(DIM)], {})
        return lambda: vs.search([r.random() for _ in range(DIM)], 5)
    async def python():
        end = time.perf_counter() + 0.0015
        x = 0
        while time.perf_counter() < end:
            for j in range(100):
                x += j
        await asyncio.sleep(0)
    return python

def busy(i):
    async def timer():
        while time.perf_counter() < until[0]:
            t = seen[i] = time.perf_counter()
            await asyncio.sleep(0.002)
            late[i] = max(late[i], (time.perf_counter() - t) * 1e3 - 2.0)
    async def run():
        step = await make_work()
        started.release()
        while not go.is_set():
            await asyncio.sleep(0.001)
        t = asyncio.ensure_future(timer())
        while time.perf_counter() < until[0]:
            await step()
        await t
        late[i] = max(late[i], (time.perf_counter() - seen[i]) * 1e3 - 2.0)
    asyncio.run(run())

threads = [threading.Thread(target=busy, args=(i,), daemon=True) for i in range(THREADS)]
for t in threads:
    t.start()
for _ in range(THREADS):
    started.acquire()
time.sleep(0.2)
seen[:] = [time.perf_counter()] * THREADS
until[0] = seen[0] + SECONDS
go.set()
over = []
if MAIN == "sleeps":
    while time.perf_counter() < until[0]:
        t = time.perf_counter()
        time.sleep(0.01)
        over.append((time.perf_counter() - t) * 1e3 - 10.0)
for t in threads:
    t.join()
over = over or [float("nan")]
print("%.1f %.1f %.1f %.1f" % (statistics.median(late), max(late), statistics.median(over), max(over)))
os._exit(0)
"""

CHECK = r"""
import asyncio, random
import numpy as np
from quarlo.runtime.knowledge import InMemoryVectorStore
async def main():
    r = random.Random(1)
    data = [[r.random() for _ in range(32)] for _ in range(2000)]
    q = [r.random() for _ in range(32)]
    vs = InMemoryVectorStore()
    for i, v in enumerate(data):
        await vs.store("k%d" % i, v, {})
    ours = [k for k, *_ in await vs.search(q, 5)]
    m = np.array(data, dtype=np.float32)
    s = (m @ np.array(q, dtype=np.float32)) / np.linalg.norm(m, axis=1)
    top = np.argpartition(-s, 5)[:5]
    print(ours == ["k%d" % i for i in top[np.argsort(-s[top])]])
asyncio.run(main())
"""


# The Qdrant stand-in of qdrant_count (tests/support/qdrant_standin.py): prints its address, then serves
# until its parent ends; the points are one record's payload under 20,000 ids.
QDRANT_SERVER = r"""
import datetime, os, sys, threading
sys.path.insert(0, os.path.join(os.environ["QUARLO_TESTS"], "support"))
from qdrant_standin import QdrantStandIn
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
s = QdrantStandIn()
QdrantBackend(s.url)  # makes the collection
now = datetime.datetime.now()
template = QdrantBackend._to_payload(MemoryRecord(id="x", content="note", memory_type=MemoryType.FACT, tenant="t",
                                                  version=1, metadata={}, created_at=now, updated_at=now))
pts = s.points()
for i in range(20000):
    pts["p%d" % i] = {"id": "p%d" % i, "vector": [], "payload": dict(template, id="x%d" % i)}
s.requests = type("NoLog", (list,), {"append": lambda self, x: None})()
print(s.url, flush=True)
sys.stdin.read()
"""

# The SQLite database of sql_query: one record written by the store, copied 100,000 times.
MAKE_DB = r"""
import asyncio, datetime, sqlite3, sys
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
path = sys.argv[1]
store = SQLiteBackend(path)
now = datetime.datetime.now()
asyncio.run(store.put(MemoryRecord(id="seed", content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                   metadata={}, created_at=now, updated_at=now)))
store.close()
cols = list(SQLiteBackend._RECORD_COLUMNS)
con = sqlite3.connect(path)
seed = con.execute("select %s from memory_records where id = 'seed'" % ",".join(cols)).fetchone()
rows = []
for i in range(100000):
    row = list(seed)
    row[cols.index("id")], row[cols.index("content")] = "r%d" % i, "note %d about things" % i
    rows.append(row)
con.execute("delete from memory_records")
con.executemany("insert into memory_records (%s) values (%s)" % (",".join(cols), ",".join("?" * len(cols))), rows)
con.commit()
"""

# The PostgreSQL database of pg_batch: 100,000 records in a schema of a private server on loopback
# (the test suite's, tests/memory/backend/servers.py), written by the store itself.
MAKE_PG = r"""
import asyncio, datetime, sys
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
async def main():
    store, now = PostgresBackend(sys.argv[1]), datetime.datetime.now()
    for i in range(0, 100000, 2000):
        await asyncio.gather(*[store.put(MemoryRecord(id="r%d" % j, content="note %d about things" % j,
                                                      memory_type=MemoryType.FACT, tenant="t", version=1, metadata={},
                                                      created_at=now, updated_at=now)) for j in range(i, i + 2000)])
asyncio.run(main())
"""

# The Redis database of redis_query and redis_batch: 100,000 records of tenant "t", written by the store itself.
MAKE_REDIS = MAKE_PG.replace("quarlo.memory.backend.postgres import PostgresBackend",
                             "quarlo.memory.backend.redis import RedisBackend").replace("PostgresBackend(", "RedisBackend(")

# The PostgreSQL schema of pg_tenants: one record put by the store, copied by the server into 99,999 tenants more.
MAKE_PG_TENANTS = r"""
import asyncio, datetime, sys
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
async def main():
    store, now = PostgresBackend(sys.argv[1]), datetime.datetime.now()
    await store.put(MemoryRecord(id="r", content="n", memory_type=MemoryType.FACT, tenant="t0", version=1, metadata={},
                                 created_at=now, updated_at=now))
    pool = await store._get_pool()
    await pool.fetch("do $$ begin "
                     "create temp table copies as select m.* from memory_records m, generate_series(1, 99999); "
                     "alter table copies add column n serial; update copies set tenant = 't' || n; "
                     "alter table copies drop column n; insert into memory_records select * from copies; "
                     "drop table copies; end $$")
asyncio.run(main())
"""

# The prediction ledger of ledger_sqlite: 100,000 predictions filed by the store itself.
MAKE_LEDGER = LEDGER_ROWS + r"""
import asyncio, sys
from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
async def main():
    store = SQLitePredictionStore(sys.argv[1])
    rows = ledger_predictions(100000)
    for i in range(0, len(rows), 2000):
        await asyncio.gather(*[store.put(p) for p in rows[i:i + 2000]])
asyncio.run(main())
"""

LOOPS = ["search_text", "louvain", "graph_edges", "graph_chunks", "bfs", "mem_query", "sql_query", "sql_batch",
         "qdrant_count", "rehydrate", "score_many", "truncate_rows", "pg_batch",
         "qdrant_query", "pg_fetch", "ledger_list", "ledger_sqlite", "reports", "lessons", "ledger_evidence",
         "golden", "bench_run", "ndcg", "tool_search", "kw_filtered", "communities", "broadcast", "kw_scan", "graph_leg",
         "leaf_prompt", "score_many_python", "mail_read", "org_register", "org_register_python", "mcp_list",
         "checkpoints", "checkpoint_delete", "checkpoint_load", "checkpoint_sqlite_load", "otel_spans", "workflow_state",
         "checkpoint_save", "checkpoint_sqlite_save", "workflow_state_python",
         "louvain_edges", "rag_fuse", "rag_steps", "rag_post",
         "mg_traverse", "mg_links", "graph_neighbors", "entity_ids", "pii_detect", "policy_merge",
         "redis_query", "redis_batch", "pg_tenants", "plugin_names",
         "mem_put", "model_unregister", "workflow_list", "mg_traverse_python", "mg_links_python", "pii_detect_python", "louvain_one_level", "louvain_map_python", "eval_register", "plan_search", "propose", "open_requests", "redis_query_python", "checkpoint_drop", "store_drop", "instance_drop",
         "model_unregister_python", "mem_put_python", "eval_register_python", "mcp_list_json",
         "workflow_list_python",
         "store_drop_python", "instance_replace",
         "open_requests_python", "propose_python", "checkpoint_delete_python", "checkpoint_drop_python",
         "checkpoint_save_1m", "mcp_list_python"]
# Busy thread counts per loop: Louvain's detect is mostly without the GIL, so 16 threads of it is the
# case where its GIL-held steps meet the most others.
LOOP_THREADS = {"louvain": (1, 4, 16)}
# Sleeps per child for loops whose one call takes seconds (100,000 records from a server): enough
# that the main thread's sleeps see several whole calls, not only a part of the first.
LOOP_SLEEPS = {"redis_query": 800, "redis_batch": 800, "redis_query_python": 800}


def child(kind, threads, sleeps=40):
    out = subprocess.run([sys.executable, "-c", LEDGER_ROWS + CHILD, kind, str(threads)], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ, OPENBLAS_NUM_THREADS="1", SLEEPS=str(sleeps),
                                               QDRANT_SERVER=QDRANT_SERVER,
                                               QUARLO_TESTS=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                         "..", "tests")))
    if out.returncode != 0:
        raise SystemExit(f"{kind} x{threads} failed: {out.stderr[-2000:]}")
    worst, median, rate = map(float, out.stdout.strip().splitlines()[-1].split())
    return worst, median, rate


def beside_python(kind):
    out = subprocess.run([sys.executable, "-c", CHILD, kind, "1", "spin"], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    if out.returncode != 0:
        raise SystemExit(f"{kind} beside a Python loop failed: {out.stderr[-2000:]}")
    return tuple(map(float, out.stdout.strip().splitlines()[-1].split()))


def loops(rounds, sides):
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        if "sql_query" in sides or "sql_batch" in sides:
            os.environ["GIL_SHARE_DB"] = os.path.join(tmp, "m.db")
            subprocess.run([sys.executable, "-c", MAKE_DB, os.environ["GIL_SHARE_DB"]], check=True, timeout=600)
        if "ledger_sqlite" in sides:
            os.environ["GIL_SHARE_LEDGER"] = os.path.join(tmp, "ledger.db")
            subprocess.run([sys.executable, "-c", MAKE_LEDGER, os.environ["GIL_SHARE_LEDGER"]], check=True, timeout=900)
        pg = redis = None
        if any(k in sides for k in ("pg_batch", "pg_fetch", "pg_tenants", "redis_query", "redis_batch",
                                    "redis_query_python")):
            import importlib.util
            spec = importlib.util.spec_from_file_location("pg_servers", os.path.join(
                os.path.dirname(os.path.abspath(__file__)), "..", "tests", "memory", "backend", "servers.py"))
            servers = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(servers)
        if "pg_batch" in sides or "pg_fetch" in sides or "pg_tenants" in sides:
            pg = servers.PostgresServer()
            os.environ["GIL_SHARE_PG"] = pg.dsn(pg.new_schema())
            if "pg_batch" in sides:
                subprocess.run([sys.executable, "-c", MAKE_PG, os.environ["GIL_SHARE_PG"]], check=True, timeout=900)
            if "pg_tenants" in sides:
                os.environ["GIL_SHARE_PG_TENANTS"] = pg.dsn(pg.new_schema())
                subprocess.run([sys.executable, "-c", MAKE_PG_TENANTS, os.environ["GIL_SHARE_PG_TENANTS"]], check=True,
                               timeout=900)
        if any(k in sides for k in ("redis_query", "redis_batch", "redis_query_python")):
            redis = servers.RedisServer()
            os.environ["GIL_SHARE_REDIS"] = redis.url
            subprocess.run([sys.executable, "-c", MAKE_REDIS, redis.url], check=True, timeout=900)
        try:
            results = measure_loops(rounds, sides)
        finally:
            if pg is not None:
                pg.stop()
            if redis is not None:
                redis.stop()
    report_loops(results, sides)


def measure_loops(rounds, sides):
    results = {}
    counts = sorted({t for k in sides for t in LOOP_THREADS.get(k, (1, 4))})
    for rnd in range(rounds):
        for threads in counts:
            order = PEER + sides if rnd % 2 == 0 else sides + PEER
            for kind in order:
                if kind == "numpy" or threads in LOOP_THREADS.get(kind, (1, 4)):
                    results.setdefault((kind, threads), []).append(child(kind, threads,
                                                                         sleeps=LOOP_SLEEPS.get(kind, 100)))
    return results


def report_loops(results, sides):
    counts = sorted({t for k in sides for t in LOOP_THREADS.get(k, (1, 4))})
    print("loops over a caller's data, one call at a time: main thread's 10 ms sleeps, overshoot in ms, worst of "
          "the rounds' worst (median of the rounds' medians); calls a second, all busy threads together")
    print(f"{'side':12}" + "".join(f"{t:>22} threads" for t in counts))
    for kind in PEER + sides:
        cells = []
        for t in counts:
            r = results.get((kind, t))
            if r is None:
                cells.append("-")
                continue
            mid = len(r) // 2
            cells.append(f"{max(w for w, _, _ in r):>8.1f} ({sorted(m for _, m, _ in r)[mid]:.1f}) "
                         f"{sorted(x for _, _, x in r)[mid]:>7.1f}/s")
        print(f"{kind:12}" + "".join(f"{c:>30}" for c in cells))


def own_loop(kind, threads, main="sleeps"):
    out = subprocess.run([sys.executable, "-c", OWN_LOOP, kind, str(threads), "3", main], capture_output=True,
                         text=True, timeout=300)
    if out.returncode != 0:
        raise SystemExit(f"{kind} x{threads}, own loop, failed: {out.stderr[-2000:]}")
    return tuple(map(float, out.stdout.strip().splitlines()[-1].split()))


FINALISERS = r"""
import asyncio, datetime, faulthandler, os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
faulthandler.dump_traceback_later(20, exit=True)
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
SIDE, THREADS = sys.argv[1], int(sys.argv[2])

class Cycle:
    def __init__(self):
        self.me = self
    def __del__(self):
        time.sleep(0)

def garbage():
    for _ in range(5):
        Cycle()

store = InMemoryBackend()
now = datetime.datetime.now()

async def fill():
    for i in range(300):
        await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                     metadata={}, created_at=now, updated_at=now))

asyncio.run(fill())
started = threading.Semaphore(0)

def python_query():
    # About as long as the package's query of 300 records.
    total = 0
    for i in range(3000):
        total += i
    return total

def querying():
    async def go():
        started.release()
        while True:
            if SIDE == "quarlo":
                await store.query(tenant="t", limit=300)
            else:
                python_query()
            garbage()
    asyncio.run(go())

for _ in range(THREADS):
    threading.Thread(target=querying, daemon=True).start()
for _ in range(THREADS):
    started.acquire()
start = time.monotonic()
for _ in range(20000):
    garbage()
print(time.monotonic() - start, flush=True)
os._exit(0)
"""


# One collection on the main thread of 2,000 cycles whose finaliser sleeps for no time, beside the same
# threads (their loops make no garbage): the seconds gc.collect() takes.
COLLECTION = FINALISERS.replace("""start = time.monotonic()
for _ in range(20000):
    garbage()
print(time.monotonic() - start, flush=True)""", """for _ in range(2000):
    Cycle()
start = time.monotonic()
gc.collect()
print(time.monotonic() - start, flush=True)""").replace("            garbage()\n", "").replace(
    "import asyncio,", "import gc, asyncio,").replace("asyncio.run(fill())", "asyncio.run(fill())\ngc.disable()")


def finaliser_child(side, threads, source=FINALISERS):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    out = subprocess.run([sys.executable, "-c", source, side, str(threads)], capture_output=True, text=True,
                         timeout=60, env=env, start_new_session=True)
    lines = out.stdout.strip().splitlines()
    return float(lines[-1]) if out.returncode == 0 and lines else float("inf")


def finalisers(runs=100):
    import concurrent.futures
    print("finalisers on the main thread: children whose main thread took over 1 s, of " + str(runs) +
          "; median and worst seconds (inf: ended by its watchdog at 20 s)")
    for threads in (2, 8):
        for side in ("python", "quarlo"):
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                took = sorted(pool.map(lambda _: finaliser_child(side, threads), range(runs)))
            print(f"  {threads} threads {side:7}: {sum(t > 1.0 for t in took):>3} over 1 s, median {took[len(took) // 2]:.2f}, "
                  f"worst {took[-1]:.2f}", flush=True)
    print("one collection of 2,000 cycles with sleeping finalisers on the main thread: median and worst seconds of 10")
    for threads in (2, 8):
        for side in ("python", "quarlo"):
            took = sorted(finaliser_child(side, threads, COLLECTION) for _ in range(10))
            print(f"  {threads} threads {side:7}: median {took[len(took) // 2]:.2f}, worst {took[-1]:.2f}", flush=True)


# How the main thread spends the time while the busy loops run: in 10 ms sleeps, or waiting in join.
OWN_LOOP_MAINS = ("sleeps", "join")


def own_loops(rnd, results):
    for main in OWN_LOOP_MAINS:
        for threads in (4, 16):
            for kind in (["python", "store"] if rnd % 2 == 0 else ["store", "python"]):
                results.setdefault((kind, "own", threads, main), []).append(own_loop(kind, threads, main))


def print_own_loops(results):
    print(f"a busy thread's own loop: its 2 ms sleeps late by, in ms, median / worst over the threads of each "
          f"thread's worst, and the main thread's 10 ms sleeps' overshoot, median / worst, each round (load "
          f"{os.getloadavg()[0]:.0f})")
    for main in OWN_LOOP_MAINS:
        print(f" main thread {'in 10 ms sleeps' if main == 'sleeps' else 'waiting in join'}:")
        for threads in (4, 16):
            for kind in ("python", "store"):
                runs = results[(kind, "own", threads, main)]
                shown = "  ".join(f"{a:.1f}/{w:.1f}" + (f" main {m:.1f}/{mw:.1f}" if main == "sleeps" else "")
                                  for a, w, m, mw in runs)
                print(f"  {threads:>2} threads {'pure Python' if kind == 'python' else 'store':12}: {shown}",
                      flush=True)


# The numpy peer's sides, or none when the interpreter has no numpy (set by main).
PEER = ["numpy"]


def main():
    global PEER
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if subprocess.run([sys.executable, "-c", "import numpy"], capture_output=True).returncode != 0:
        PEER = []
        print(f"note: {sys.executable} has no numpy: the numpy peer's rows and the store's check against it are "
              "left out", flush=True)
    wanted = sys.argv[2:] or ["all"]
    if wanted[0] == "finalisers":
        finalisers(100)
        return
    if wanted[0] == "own_loop":
        results = {}
        for rnd in range(rounds):
            own_loops(rnd, results)
        print_own_loops(results)
        return
    kinds = ["store", "sqlite", "memory", "semantic", "hybrid", "mcp", "mcp_json"]
    chosen_loops = LOOPS if "all" in wanted else [k for k in LOOPS if k in wanted]
    if "all" not in wanted and not any(k in wanted for k in kinds):
        loops(rounds, chosen_loops)
        return
    results = {}
    for rnd in range(rounds):
        if PEER:
            same = subprocess.run([sys.executable, "-c", CHECK], capture_output=True, text=True, timeout=120)
            if same.stdout.strip() != "True":
                raise SystemExit(f"the knowledge store and numpy disagree: {same.stdout} {same.stderr[-2000:]}")
        for threads in (1, 4, 16):
            order = PEER + kinds if rnd % 2 == 0 else kinds + PEER
            for kind in order:
                results.setdefault((kind, threads), []).append(child(kind, threads))
        for kind in (PEER + ["store"] if rnd % 2 == 0 else ["store"] + PEER):
            results.setdefault((kind, "spin"), []).append(beside_python(kind))
        own_loops(rnd, results)
    print("main thread's 10 ms sleeps, overshoot in ms: worst of the rounds' worst (median of the rounds' medians)")
    print(f"{'side':10}" + "".join(f"{t:>18} threads" for t in (1, 4, 16)))
    for kind in PEER + kinds:
        cells = []
        for t in (1, 4, 16):
            r = results[(kind, t)]
            cells.append(f"{max(w for w, _, _ in r):>12.1f} ({sorted(m for _, m, _ in r)[len(r) // 2]:.1f})")
        print(f"{kind:10}" + "".join(f"{c:>26}" for c in cells))
    print("searches a second, all busy threads together (median of the rounds)")
    print(f"{'side':10}" + "".join(f"{t:>18} threads" for t in (1, 4, 16)))
    for kind in PEER + kinds:
        rates = [sorted(x for _, _, x in results[(kind, t)])[len(results[(kind, t)]) // 2] for t in (1, 4, 16)]
        print(f"{kind:10}" + "".join(f"{x:>26.0f}" for x in rates))
    print("one busy thread's searches a second, alone and beside a pure-Python loop (median of the rounds)")
    for kind in PEER + ["store"]:
        r = results[(kind, "spin")]
        alone, beside = (sorted(x[i] for x in r)[len(r) // 2] for i in (0, 1))
        print(f"{kind:10}{alone:>26.0f}{beside:>26.0f}")
    if chosen_loops:
        loops(rounds, chosen_loops)
    print_own_loops(results)

if __name__ == "__main__":
    main()
