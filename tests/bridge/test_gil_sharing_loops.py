"""Every call whose loop grows with the caller's data lets other threads have the GIL while it runs,
on an event loop or called from a plain thread: one large call makes offers of the GIL. Each case
runs in a child interpreter with a second thread (an idle one: an offer is made whenever another
thread exists, taken or not), and counts the offers made during that one call alone."""

import asyncio
import datetime
import importlib.util
import os
import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, os, random, sys, tempfile, threading
import quarlo._bridge_testing as b
KIND = sys.argv[1]
WORDS = ["alpha", "beta", "gamma", "delta", "river", "stone"]

def on_fresh_thread(work):
    # Runs work() on a thread of its own, whose first offer is due at once (a thread's offers are
    # made at most once a switch interval, and the setup's may have made one just now), and returns
    # what it returned, raising what it raised.
    got = []
    def run():
        try:
            got.append((True, work()))
        except BaseException as e:
            got.append((False, e))
    t = threading.Thread(target=run)
    t.start()
    t.join()
    ok, value = got[0]
    if not ok:
        raise value
    return value

async def prepare():
    r = random.Random(1)
    if KIND == "search_text":
        from quarlo.runtime.knowledge import InMemoryContentStore
        store = InMemoryContentStore()
        for i in range(20000):
            await store.store("d%d" % i, " ".join(r.choice(WORDS) for _ in range(6)))
        async def call():
            hits = await store.search_text("river", 3)
            assert len(hits) == 3 and all(n >= 1 for _, n in hits), hits
        return call
    if KIND == "louvain":
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        nodes = ["n%d" % i for i in range(5000)]
        edges = [(nodes[r.randrange(5000)], nodes[r.randrange(5000)], 1.0) for _ in range(15000)]
        detector = LouvainCommunityDetector()
        async def call():
            # A plain call, not a coroutine: it has no loop to give passes to.
            assert len(detector.detect(edges, nodes).levels[0]) == 5000
        return call
    if KIND == "louvain.let_go":
        # Ids the call holds the last references to (each node listed once, its edges naming it by
        # fresh objects of the same text): the call lets go of them itself once the result is made.
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        sys.setswitchinterval(0.001)
        seen = []

        class Id(str):
            def __del__(self):
                seen.append(b.gil_offers()[0])

        pairs = [(r.randrange(20000), r.randrange(20000)) for _ in range(20000)]
        async def call():
            got = LouvainCommunityDetector().detect((("n%d" % a, "n%d" % z, 1.0) for a, z in pairs),
                                                    (Id("n%d" % i) for i in range(20000)))
            assert len(got.levels[0]) >= 20000 and len(seen) >= 20000, (len(got.levels[0]), len(seen))
            # Offers were made between the frees, not only before or after all of them.
            assert len(set(seen)) > 1, set(seen)
        return call
    if KIND == "louvain.drop":
        # A hierarchy of 100,000 nodes let go by the caller: its maps are emptied over many offers.
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        sys.setswitchinterval(0.0005)
        nodes = ["n%d" % i for i in range(100000)]
        held = {"h": LouvainCommunityDetector().detect([(nodes[i], nodes[i + 1], 1.0) for i in range(0, 100000, 2)],
                                                       nodes)}
        assert len(held["h"].levels[0]) == 100000
        async def call():
            before = b.gil_offers()[0]
            del held["h"]
            assert b.gil_offers()[0] - before >= 3, b.gil_offers()[0] - before
        return call
    if KIND == "louvain.drop_rehashed":
        # A hierarchy holding ids whose __hash__ raises once they are in its map: let go by the caller,
        # the map is still emptied over many offers, and no id's __hash__ is called to do it.
        from quarlo.runtime.knowledge.community.detector import CommunityHierarchy
        sys.setswitchinterval(0.0005)
        hashed, freed = [], []

        class Id(str):
            broken = False

            def __hash__(self):
                hashed.append(1)
                if Id.broken:
                    raise RuntimeError("this id's hash changed")
                return str.__hash__(self)

            def __del__(self):
                freed.append(b.gil_offers()[0])

        held = {"h": CommunityHierarchy([{Id("n%d" % i): "L0_C%d" % (i // 3) for i in range(100000)}], {})}
        Id.broken = True
        async def call():
            before = b.gil_offers()[0]
            hashed.clear()
            del held["h"]
            assert not hashed, len(hashed)
            assert len(freed) == 100000 and len(set(freed)) > 1, (len(freed), len(set(freed)))
            assert b.gil_offers()[0] - before >= 3, b.gil_offers()[0] - before
        return call
    if KIND.startswith("graph.") or KIND == "bfs_neighbors":
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore, bfs_neighbors
        graph, adj = InMemoryGraphStore(), {}
        for i in range(3000):
            await graph.upsert_entity("e%d" % i)
            await graph.add_membership("e%d" % i, "c%d" % (i // 2))
        for _ in range(9000):
            a, z = "e%d" % r.randrange(3000), "e%d" % r.randrange(3000)
            await graph.upsert_relation(a, z, "rel")
            adj.setdefault(a, []).append((z, 1.0))
        weighted = {"e%d" % i: 1.0 for i in range(3000)}
        # A hub's relations to a few targets under many types, and entities that share a few chunks:
        # the summing is long while the parts that make Python values are a few items each.
        for k in range(1000):
            for j in range(20):
                await graph.upsert_relation("hub", "z%d" % j, "t%d" % k, tenant="hub")
        for i in range(31):
            for j in range(31):
                await graph.add_membership("s%d" % i, "shared%d" % j, tenant="hub")
        calls = {
            "graph.export_edges_hub": lambda: graph.export_edges(tenant="hub"),
            "graph.chunks_shared": lambda: graph.chunks_for_entities({"s%d" % i: 1.0 for i in range(31)}, tenant="hub"),
            "graph.export_edges": lambda: graph.export_edges(),
            "graph.entity_ids": lambda: graph.entity_ids(),
            "graph.neighbors": lambda: graph.neighbors("e1", depth=50),
            "graph.chunks_for_entities": lambda: graph.chunks_for_entities(weighted),
            "graph.resolve_entities": lambda: graph.resolve_entities(list(weighted)),
        }
        if KIND == "bfs_neighbors":
            async def call():
                assert len(bfs_neighbors(adj, "e1", 50)) > 100
            return call
        async def call():
            assert len(await calls[KIND]()) >= (20 if KIND == "graph.export_edges_hub" else 31 if KIND == "graph.chunks_shared"
                                                else 100)
        return call
    if KIND.startswith("free."):
        # Many records let go in one step of the caller's own code.
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType

        class Noted(MemoryRecord):
            pass

        now = datetime.datetime.now()
        cls = Noted if KIND == "free.subclass" else MemoryRecord
        made = [cls(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                    metadata={"i": [i]}, created_at=now, updated_at=now) for i in range(5000)]
        if KIND == "free.store_clear":
            store = InMemoryBackend()
            for record in made:
                await store.put(record)
            made.clear()
            async def call():
                assert await store.clear() == 5000
            return call
        holder = {"records": made}
        del made
        async def call():
            del holder["records"]
        return call
    if KIND.startswith("memory."):
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store, now = InMemoryBackend(), datetime.datetime.now()
        for i in range(5000):
            await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                         metadata={}, created_at=now, updated_at=now))
        ids = ["r%d" % i for i in range(5000)]
        calls = {
            "memory.query": lambda: store.query(tenant="t"),
            "memory.get_batch": lambda: store.get_batch(ids),
            "memory.entries": lambda: store.entries(tenant="t"),
            "memory.count": lambda: store.count("t"),
            "memory.clear": lambda: store.clear("t"),
        }
        async def call():
            got = await calls[KIND]()
            assert (got if isinstance(got, int) else len(got)) == 5000, got
        return call
    if KIND == "rank_descriptors":
        import types
        from quarlo.tools.selection import rank_descriptors
        tools = [types.SimpleNamespace(name="tool%d" % i, description=" ".join(r.choice(WORDS) for _ in range(6)),
                                       tags=["t%d" % (i % 7)]) for i in range(5000)]
        async def call():
            assert len(rank_descriptors("river stone", tools)) > 100
        return call
    if KIND.startswith("ledger."):
        import datetime as dt
        from quarlo.runtime.prediction import contracts as c
        from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
        t0 = dt.datetime(2026, 1, 1, tzinfo=dt.timezone.utc)
        store = InMemoryPredictionStore()
        for i in range(3000):
            created = t0 + dt.timedelta(seconds=r.randrange(1000))
            await store.put(c.Prediction(
                id="p%d" % i, tenant="", question="q", hypothesis="h",
                falsifier=c.Falsifier("exact", "up", None, ("monitoring",)), assumptions=[],
                basis=[c.BasisRef("doc", "1")], stated_confidence=1, opens_at=created,
                horizon_at=created + dt.timedelta(seconds=1 + r.randrange(1000)), created_at=created,
                created_by="ann", origin="user"))
        if KIND == "ledger.evidence_view":
            # One prediction watched for long: its view is derived from a ledger of 20,000 rows.
            from quarlo.runtime.prediction.comparators import builtin_comparators
            from quarlo.runtime.prediction.runtime import PredictionRuntime
            watched = await store.get("p0")
            for i in range(20000):
                await store.append_evidence("p0", c.Evidence(0, c.EvidenceGrade.OBSERVED, "obs", "monitoring", "", "up",
                                                             watched.opens_at, watched.opens_at, 0.75, "op%d" % i))
            runtime = PredictionRuntime(store, builtin_comparators(), clock=lambda: t0 + dt.timedelta(days=1))
            async def call():
                assert (await runtime.get("p0")).evidence_count == 20000
            return call
        calls = {
            "ledger.list_by_status": lambda: store.list_by_status(None),
            "ledger.list_due": lambda: store.list_due(t0 + dt.timedelta(days=1)),
        }
        async def call():
            assert len(await calls[KIND]()) == 3000
        return call
    if KIND.startswith("registry."):
        import types
        if KIND == "registry.agents":
            from quarlo.organization.registry import InMemoryAgentRegistry
            registry = InMemoryAgentRegistry()
            for i in range(5000):
                await registry.register(types.SimpleNamespace(agent_id="a%d" % i, capabilities=["c"], metadata={}))
            listing = lambda: registry.find_by_capability("c")
        else:
            from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry
            registry = InMemoryAgentOrganizationRegistry()
            for i in range(5000):
                await registry.register(types.SimpleNamespace(organization_id="o%d" % i, domain="d"))
            listing = lambda: registry.list_organizations("d")
        async def call():
            assert len(await listing()) == 5000
        return call
    if KIND.startswith("pg."):
        import datetime
        from quarlo.memory.backend.postgres import PostgresBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store, now = PostgresBackend(os.environ["PG_DSN"]), datetime.datetime.now()
        if KIND == "pg.get_batch_missing":
            # Only the caller's ids are read here: none of them is stored.
            ids = ["x%d" % i for i in range(400000)]
            async def call():
                assert await store.get_batch(ids) == []
            return call
        if KIND == "pg.tenants":
            # One record put by the store, copied by the server into 300,000 tenants of their own.
            await store.put(MemoryRecord(id="r", content="n", memory_type=MemoryType.FACT, tenant="t0", version=1,
                                         metadata={}, created_at=now, updated_at=now))
            pool = await store._get_pool()
            await pool.fetch("do $$ begin "
                             "create temp table copies as select m.* from memory_records m, generate_series(1, 299999); "
                             "alter table copies add column n serial; update copies set tenant = 't' || n; "
                             "alter table copies drop column n; insert into memory_records select * from copies; "
                             "drop table copies; end $$")
            async def call():
                got = await store.tenants()
                assert len(got) == 300000 and "t17" in got, len(got)
            return call
        if KIND == "pg.list_feedback":
            from quarlo.memory.feedback import Feedback, FeedbackType
            await asyncio.gather(*[store.put_feedback(Feedback("f%d" % i, "r%d" % i, FeedbackType.RELEVANT), "t")
                                   for i in range(30000)])
            async def call():
                assert len(await store.list_feedback("t", limit=None)) == 30000
            return call
        await asyncio.gather(*[store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t",
                                                      version=1, metadata={}, created_at=now, updated_at=now))
                               for i in range(20000)])
        if KIND == "pg.fetch":
            # A caller's own statement on the store's pool, its rows made into dicts.
            pool = await store._get_pool()
            async def call():
                status, rows = await pool.fetch("select g as id, 'note ' || g as note, g * 0.5 as half "
                                                "from generate_series(1, 100000) g")
                assert status == "SELECT 100000" and len(rows) == 100000
                assert rows[-1] == {"id": 100000, "note": "note 100000", "half": 50000.0}
            return call
        calls = {
            "pg.get_batch": lambda: store.get_batch(["r%d" % i for i in range(20000)]),
            "pg.query": lambda: store.query(tenant="t"),
            "pg.entries": lambda: store.entries(tenant="t"),
        }
        async def call():
            assert len(await calls[KIND]()) == 20000
        return call
    if KIND.startswith("plugins."):
        from quarlo.plugins.registration import RegistrationStore
        store = RegistrationStore()
        for i in range(20000):
            store.add_service("p%d" % (i % 4), object, object, None, None)
        async def call():
            if KIND == "plugins.get_services":
                got = store.get_services("p1")
                assert len(got) == 5000 and got[0] is store._services[1], len(got)
            else:
                assert sorted(store.get_all_plugin_names()) == ["p0", "p1", "p2", "p3"]
        return call
    if KIND.startswith("redis."):
        import datetime
        from quarlo.memory.backend.redis import RedisBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store, now = RedisBackend(os.environ["REDIS_URL"], "m%d:" % os.getpid()), datetime.datetime.now()
        if KIND == "redis.command":
            # A set of 1,000,000 members made by the server itself, read back by a caller's command.
            client, key = await store._get_client(), "m%d:set" % os.getpid()
            await client.execute_command("EVAL", "for i = 1, 1000000 do redis.call('SADD', KEYS[1], i) end", "1", key)
            async def call():
                got = await client.execute_command("SMEMBERS", key)
                assert len(got) == 1000000 and "17" in got, len(got)
            return call
        # A ttl on every record, so that count judges each one by its decoded fields (three times as
        # many for count, whose judgement of one is quick).
        n = 60000 if KIND == "redis.count" else 20000
        await asyncio.gather(*[store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t",
                                                      version=1, metadata={}, created_at=now, updated_at=now,
                                                      ttl=3600))
                               for i in range(n)])
        calls = {
            "redis.get_batch": lambda: store.get_batch(["r%d" % i for i in range(20000)]),
            "redis.query": lambda: store.query(tenant="t"),
            "redis.entries": lambda: store.entries(tenant="t"),
            "redis.delete_expired": lambda: store.delete_expired(tenant="t"),
            "redis.count": lambda: store.count(tenant="t"),
        }
        async def call():
            got = await calls[KIND]()
            if KIND == "redis.delete_expired":
                assert got == 0, got
            else:
                assert (got if isinstance(got, int) else len(got)) == n, got
        return call
    if KIND == "rehydrate":
        import datetime
        from quarlo.memory.graph import MemoryGraph
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        now = datetime.datetime.now()
        records = [MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                metadata={}, created_at=now, updated_at=now, related_to=["r%d" % ((i + 1) % 5000)])
                   for i in range(5000)]
        graph = MemoryGraph()
        async def call():
            assert await graph.rehydrate(records, tenant="t") == 5000
        return call
    if KIND.startswith("scoring."):
        import datetime
        from quarlo.memory.plan import MemoryPlan, StrategyType
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.scoring import CompositeScorer
        from quarlo.memory.types import MemoryType
        now = datetime.datetime.now()
        records = [MemoryRecord(id="r%d" % i, content=" ".join(r.choice(WORDS) for _ in range(6)),
                                memory_type=MemoryType.FACT, tenant="t", version=1, metadata={}, created_at=now,
                                updated_at=now) for i in range(40000)]
        scorer, plan = CompositeScorer(), MemoryPlan(strategy=StrategyType.KEYWORD, query="river stone", top_k=5)
        async def call():
            # Plain calls, not coroutines.
            if KIND == "scoring.fit":
                scorer.fit(plan, records)
            else:
                assert len(scorer.score_many(plan, records)) == 40000
        return call
    if KIND == "export_feedback":
        import types
        from quarlo.memory.export import MemoryExporter
        rows = [types.SimpleNamespace(result_id="r%d" % (i % 500)) for i in range(20000)]

        class Feedback:
            async def list_feedback(self, tenant=None, limit=None):
                return rows

        exporter = MemoryExporter(None, Feedback())
        async def call():
            assert len(await exporter._fetch_feedback("t")) == 500
        return call
    if KIND == "tuning.build_pairs":
        import datetime
        import types
        from quarlo.memory.feedback import FeedbackType
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.tuning import ScoringPolicyTuner
        from quarlo.memory.types import MemoryType
        now = datetime.datetime.now()
        records = {"r%d" % i: MemoryRecord(id="r%d" % i, content=" ".join(r.choice(WORDS) for _ in range(6)),
                                           memory_type=MemoryType.FACT, tenant="t", version=1, metadata={},
                                           created_at=now, updated_at=now) for i in range(200)}
        # One query's feedback: 100 results judged relevant and 100 not, many times over (10,000 pairs).
        rows = [types.SimpleNamespace(metadata={"query": "river stone"}, result_id="r%d" % (i % 200),
                                      type=FeedbackType.RELEVANT if i % 200 < 100 else FeedbackType.NOT_RELEVANT)
                for i in range(20000)]

        class Source:
            async def list_feedback(self, tenant=None, limit=None):
                return rows

            async def get_batch(self, ids, tenant=None):
                return [records[i] for i in ids]

        tuner = ScoringPolicyTuner(Source(), Source(), None)
        async def call():
            assert len(await tuner._build_pairs("t")) == 10000
        return call
    if KIND == "global_search_levels":
        import types
        from quarlo.rag.global_search import GlobalSearchEngine
        # No community at the level asked for: the deepest level of the tenant's 100,000 is looked for.
        everything = [types.SimpleNamespace(id="c%d" % i, level=i % 3) for i in range(100000)]

        class Communities:
            async def list(self, level, tenant=None):
                return []

            async def all(self, tenant=None):
                return everything

        engine = GlobalSearchEngine(None, types.SimpleNamespace(community=Communities()))
        async def call():
            got = await engine.search("q", level=7)
            assert got.communities_considered == 0 and got.level == 2, got
        return call
    if KIND == "sqlite_ledger.unreadable":
        # Rows the store can no longer rebuild, listed as placeholders.
        import datetime as dt, sqlite3
        from quarlo.runtime.prediction import contracts as c
        from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
        path = os.path.join(tempfile.mkdtemp(), "p.db")
        store, t0 = SQLitePredictionStore(path), dt.datetime(2026, 1, 1)
        await asyncio.gather(*[store.put(c.Prediction(
            id="p%d" % i, tenant="", question="q", hypothesis="h", falsifier=c.Falsifier("exact", "up", None, ("m",)),
            assumptions=[], basis=[c.BasisRef("doc", "1")], stated_confidence=1, opens_at=t0,
            horizon_at=t0 + dt.timedelta(days=1), created_at=t0, created_by="ann", origin="user")) for i in range(10000)])
        con = sqlite3.connect(path)
        con.execute("UPDATE predictions SET falsifier = '{not json'")
        con.commit()
        con.close()
        async def call():
            got = await store.list_by_status(None)
            assert len(got) == 10000 and all(type(p) is c.UnreadablePrediction for p in got)
        return call
    if KIND.startswith("report.") or KIND.startswith("lesson."):
        # One namespace's settled views, half of them in hypothesis sets of two.
        import datetime as dt
        from quarlo.runtime.prediction import contracts as c
        from quarlo.runtime.prediction import lesson as L
        from quarlo.runtime.prediction import reporting as R
        t0, kind = dt.datetime(2026, 5, 1), c.PredictionErrorKind.WRONG_HYPOTHESIS
        views = [c.PredictionView(
            c.Prediction("v%d" % i, "__default__", "q", "h", c.Falsifier("exact", "x", None, ("m",)), (),
                         (c.BasisRef("d", "1"),), (i % 10) / 10, t0, t0 + dt.timedelta(days=1), t0, "ann", "user",
                         reference_class="c%d" % (i % 500), hypothesis_set=None if i % 2 else "h%d" % (i // 4)),
            c.PredictionStatus.SETTLED, c.Verdict.CORRECT, None, kind, None, c.CalibrationBasis.NO_MAP, None, 1,
            c.EvidenceGrade.CONFIRMED, False, 0, settled_at=t0 + dt.timedelta(hours=1)) for i in range(20000)]

        class Checker:
            async def check(self, candidate, *, tenant=None):
                return c.ContradictionEvidence(c.ContradictionVerdict.PASSED, (), ())

        class Sink:
            async def record(self, lesson, category, tenant, *, derived_from=None, source_reliability=None):
                return "m1"

        async def call():
            if KIND == "report.calibration":
                assert R.build_calibration(views, min_n=2).n == 20000
            elif KIND == "report.audit":
                assert R.build_audit(views, trust_gate_armed=True).unreadable == ()
            elif KIND == "lesson.gate":
                got = await L.LessonGate(Sink(), Checker()).evaluate(
                    L.LessonCandidate("x", None, L.LessonSubject.ERROR, kind), views)
                assert got.promoted and len(got.supporting_ids) == 20000, got
            else:
                lesson = L.QuarantinedLesson("l", None, t0 - dt.timedelta(days=1), ("v0", "v1"))
                got = L.evaluate_quarantine_exit(lesson, views, min_support=2)
                assert got.promoted and len(got.supporting_ids) == 19997, got
        return call
    if KIND == "truncate_rows":
        from quarlo.runtime.prediction import contracts as c
        rows = [object() for _ in range(200000)]
        async def call():
            assert len(c.truncate_rows(rows, None)) == 200000
        return call
    if KIND.startswith("qdrant."):
        # The test suite's stand-in in a process of its own: 1,000 points whose tags are a long list
        # (as JSON text, which the answer holds as one string), which makes every record a long step.
        import subprocess
        from quarlo.memory.backend.qdrant import QdrantBackend
        server = "\n".join([
            "import datetime, json, sys",
            "from qdrant_standin import QdrantStandIn",
            "from quarlo.memory.backend.qdrant import QdrantBackend",
            "from quarlo.memory.record import MemoryRecord",
            "from quarlo.memory.types import MemoryType",
            "s = QdrantStandIn()",
            "QdrantBackend(s.url)",
            "now = datetime.datetime.now()",
            "tags = list(range(6000))",
            "template = QdrantBackend._to_payload(MemoryRecord(id='x', content='n', memory_type=MemoryType.FACT, tenant='t',",
            "    version=1, metadata={}, tags=tags, created_at=now, updated_at=now))",
            "for i in range(1000):",
            "    s.points()['p%d' % i] = {'id': 'p%d' % i, 'vector': [1.0, 0.0], 'payload': dict(template, id='x%d' % i)}",
            "print(s.url, flush=True)",
            "sys.stdin.read()",
        ])
        child = subprocess.Popen([sys.executable, "-c", server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        store = QdrantBackend(child.stdout.readline().strip())
        calls = {
            "qdrant.query": lambda: store.query(tenant="t"),
            "qdrant.search": lambda: store.search([1.0, 0.0], tenant="t", limit=1000),
        }
        async def call():
            got = await calls[KIND]()
            assert len(got) == 1000 and len(got[0].tags) == 6000, len(got)
        return call
    if KIND == "golden_dataset":
        from quarlo.runtime.evaluation.harness import load_golden_dataset
        path = os.path.join(tempfile.mkdtemp(), "golden.jsonl")
        with open(path, "w", encoding="utf-8") as f:
            for i in range(40000):
                f.write('{"question": "q%d", "expected_source_ids": ["d%d"]}\n' % (i, i))
        async def call():
            # A plain call, not a coroutine.
            got = load_golden_dataset(path)
            assert len(got) == 40000 and got[-1].question == "q39999", got[-1]
        return call
    if KIND == "harness_run":
        from quarlo.runtime.evaluation import harness
        examples = [harness.GoldenExample("q%d" % i, "a", ["d%d" % i]) for i in range(10000)]
        answer = {"answer": "a", "source_ids": ["d1"], "contexts": []}

        async def pipeline(question):
            return answer  # answers without suspending
        async def call():
            report = await harness.run(examples, pipeline)
            assert report.aggregates["mean_hit_rate"] == 1 / 10000, report.aggregates
        return call
    if KIND.startswith("metrics."):
        from quarlo.runtime.evaluation import harness
        retrieved = ["d%d" % i for i in range(20000)]
        calls = {
            "metrics.hit_rate": lambda: harness._hit_rate(retrieved, ["d7", "d19999", "x"]),
            "metrics.many_expected": lambda: harness._hit_rate(retrieved, retrieved[::100] + ["x"]),
            "metrics.graded_ndcg": lambda: harness._ndcg(retrieved, [], {d: 1 for d in retrieved}),
        }
        async def call():
            # Plain calls, not coroutines.
            assert 0 < calls[KIND]() <= 1
        return call
    if KIND.startswith("tools."):
        from quarlo.tools.contracts import ToolCategory, ToolDescriptor
        from quarlo.tools.registry import ToolRegistry
        tools = ToolRegistry()
        for i in range(5000):
            tools.register_descriptor(ToolDescriptor(name="tool%d" % i, version="1", category=ToolCategory.COMPUTATION,
                                                     provider="p", description=" ".join(r.choice(WORDS) for _ in range(6)),
                                                     tags=["t%d" % (i % 7)]))
        calls = {
            "tools.search": lambda: tools.search("river"),
            "tools.list_tools": lambda: tools.list_tools(),
            "tools.by_category": lambda: tools.list_by_category(ToolCategory.COMPUTATION),
            "tools.by_provider": lambda: tools.list_by_provider("p"),
        }
        async def call():
            assert len(calls[KIND]()) > 100
        return call
    if KIND.startswith("communities."):
        from quarlo.runtime.knowledge.community.store import Community, InMemoryCommunityStore
        store = InMemoryCommunityStore()
        for i in range(20000):
            await store.upsert_community(Community("c%d" % r.randrange(10 ** 9), i % 3))
        listing = (lambda: store.all_communities()) if KIND == "communities.all" else (lambda: store.communities(1))
        async def call():
            got = await listing()
            assert len(got) > 5000
        return call
    if KIND.startswith("swarm."):
        import types
        from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
        from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry
        from quarlo.swarm import Message, MessageEnvelope
        registry = InMemoryAgentOrganizationRegistry()
        for i in range(20000):
            await registry.register(types.SimpleNamespace(organization_id="o%d" % i, domain="d"))
        runtime = InMemoryCommunicationRuntime(registry)
        ids = ["o%d" % i for i in range(20000)]
        calls = {
            "swarm.broadcast": lambda: runtime.broadcast("o0", {"x": 1}, ids),
            "swarm.multicast": lambda: runtime.multicast("o0", {"x": 1}, ids),
        }
        if KIND == "swarm.drop":
            # A runtime of 100,000 stored copies let go by the caller: its copies are freed over many
            # offers, and every value they held is let go.
            sys.setswitchinterval(0.0005)
            freed = []

            class Value(str):
                def __del__(self):
                    freed.append(1)

            held = {"rt": InMemoryCommunicationRuntime()}
            for i in range(100000):
                msg = Message(sender_id="o%d" % (i % 500), receiver_id="b", content={"v": Value("x")})
                await held["rt"].send(MessageEnvelope(message=msg, ttl=1e9))
            async def call():
                before = b.gil_offers()[0]
                del held["rt"]
                assert b.gil_offers()[0] - before >= 3, b.gil_offers()[0] - before
                assert len(freed) == 100000, len(freed)
            return call
        if KIND == "swarm.get_messages":
            for _ in range(5):
                await runtime.broadcast("o0", {"x": 1}, ids)
            kept = []
            async def call():
                # The answer is kept: letting its 100,000 copies go makes offers of its own.
                kept.append(await runtime.get_messages("o0"))
                assert len(kept[0]) >= 100000
            return call
        async def call():
            assert len(await calls[KIND]()) >= 19999
        return call
    if KIND == "checkpoints.sqlite_load":
        from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
        store = SQLiteCheckpointManager(os.path.join(tempfile.mkdtemp(), "cp.db"))
        # One run's large state, as the in-memory side's above but of 100,000 nodes: its load takes some 50 ms.
        state = {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(100000)}}
        cid = await store.save_checkpoint("big", state)
        async def call():
            assert await store.load_checkpoint(cid) == state and await store.load_latest("big") == state
        return call
    if KIND == "checkpoints.delete_many":
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        # A long run's 100,000 checkpoints take some milliseconds to delete: offers are counted at a
        # finer switch interval, so that the take from the table shows beside the states' release.
        store = InMemoryCheckpointManager()
        saved = [await store.save_checkpoint("wf", {"step": i}) for i in range(100000)]
        sys.setswitchinterval(0.0005)
        async def call():
            assert await store.delete_checkpoints("wf") == 100000
            assert await store.list_checkpoints("wf") == [] and await store.load_checkpoint(saved[7]) is None
        return call
    if KIND in ("checkpoints.save", "checkpoints.save_if_latest", "checkpoints.sqlite_save"):
        # One run's large state (the outputs of 30,000 nodes, each a small dict, and a list of their
        # names; 100,000 for SQLite, whose save awaits a worker too), saved afresh: the in-memory store
        # freezes it, SQLite's writes its JSON text.
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
        n = 100000 if KIND == "checkpoints.sqlite_save" else 30000
        state = {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(n)}, "order": ["n%d" % i for i in range(n)]}
        if KIND == "checkpoints.sqlite_save":
            store = SQLiteCheckpointManager(os.path.join(tempfile.mkdtemp(), "cp.db"))
        else:
            store = InMemoryCheckpointManager()
        if KIND == "checkpoints.save_if_latest":
            async def call():
                assert (await store.save_checkpoint_if_latest("big", state, None)).startswith("cp_")
            return call
        async def call():
            assert (await store.save_checkpoint("big", state)).startswith("cp_")
        return call
    if KIND.startswith("checkpoints."):
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        saved = [await store.save_checkpoint("wf", {"step": i, "note": "n%d" % i}) for i in range(3000)]
        if KIND == "checkpoints.load":
            # One run's large state: the outputs of 50,000 nodes, each a small dict, and a list of their names
            # (its save, a moment before, makes turns of its own: the load is long enough for its own).
            state = {"node_outputs": {"n%d" % i: {"v": i, "t": "x"} for i in range(50000)}, "order": ["n%d" % i for i in range(50000)]}
            await store.save_checkpoint("big", state)
            async def call():
                assert await store.load_latest("big") == state
            return call
        if KIND == "checkpoints.list":
            async def call():
                assert await store.list_checkpoints("wf") == saved
            return call
        async def call():
            assert await store.delete_checkpoints("wf") == 3000
            assert await store.list_checkpoints("wf") == []
        return call
    if KIND.startswith("workflow_state."):
        from quarlo.runtime.workflow.checkpoint import checkpoint_state, instance_from_state
        outputs = {"n%d" % i: {"v": i} for i in range(50000)}
        state = {"workflow_id": "w", "workflow_name": "n", "workflow_version": "1", "status": "running", "input": {},
                 "node_outputs": outputs, "channels": {}, "visits": {}, "waiting_nodes": [], "created_at": None,
                 "updated_at": None}
        instance = instance_from_state(state)
        async def call():
            if KIND == "workflow_state.save":
                got = checkpoint_state(instance)["node_outputs"]
            else:
                got = instance_from_state(state).output
            # equal to the outputs, and each output a copy of its own
            assert got == outputs and got["n1"] is not outputs["n1"]
        return call
    if KIND.startswith("otel."):
        import datetime, logging
        from quarlo.observability.exporters.otel import OTelMetricsExporter, OTelTraceExporter
        from quarlo.observability.metrics.base import MetricPoint, MetricType
        from quarlo.observability.tracing.span import Span, SpanKind, SpanStatus
        logging.disable(logging.CRITICAL)  # nothing listens on the endpoint: its failures are not the point here
        now, url = datetime.datetime.now(datetime.timezone.utc), "http://127.0.0.1:9"
        if KIND == "otel.spans":
            exporter = OTelTraceExporter("svc", url + "/v1/traces")
            items = [Span("t%d" % (i // 10), "s%d" % i, None, "op", SpanKind.INTERNAL, now, now, 0.1, SpanStatus.OK,
                          None, {"n": i}, [], None, None, None, None, None, None) for i in range(3000)]
        else:
            exporter = OTelMetricsExporter("svc", url + "/v1/metrics")
            items = [MetricPoint("m%d" % (i % 50), MetricType.COUNTER, 1.0, now, {"k": str(i % 7)}) for i in range(3000)]
        async def call():
            assert exporter.export(items) is None
        return call
    if KIND.startswith("rag."):
        # Post-retrieval over 60,000 candidates in three lists (a few without an id, sources shared).
        from quarlo.interfaces.rag.adapter import RetrievalCandidate
        from quarlo.rag.fusion import FusionEngine
        from quarlo.rag.post import Deduplicator, PostRetrievalPipeline, ScoreNormalizer
        sys.setswitchinterval(0.0005)
        def lists():
            return {"p%d" % p: [RetrievalCandidate("t", r.random(), "s%d" % (i % 3), None if i % 50 == 0 else "d%d" % r.randrange(40000))
                                for i in range(20000)] for p in range(3)}
        by_provider = lists()
        flat = [c for items in lists().values() for c in items]
        async def call():
            if KIND in ("rag.fuse_rrf", "rag.fuse_none"):
                got = await FusionEngine().fuse(by_provider, "rrf" if KIND == "rag.fuse_rrf" else "none")
                assert 20000 < len(got) < 60000, len(got)
            elif KIND == "rag.dedup":
                assert 20000 < len(Deduplicator().deduplicate(flat)) < 60000
            elif KIND == "rag.normalize":
                assert ScoreNormalizer().normalize(flat) is flat and max(c.score for c in flat) == 1.0
            else:
                assert len(await PostRetrievalPipeline().process(by_provider, top_k=100000)) > 20000
        return call
    if KIND.startswith("memory_graph."):
        import datetime
        from quarlo.memory.graph import MemoryGraph
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        graph = MemoryGraph()
        for i in range(3000):
            await graph.create("r%d" % i, "r%d" % (i + 1), "related_to")
            await graph.create("hub", "r%d" % i, "supports")
        now = datetime.datetime.now()
        existing = [MemoryRecord(id="x%d" % i, content="note %d" % i, memory_type=MemoryType.FACT, tenant=None,
                                 version=1, metadata={}, created_at=now, updated_at=now) for i in range(3000)]
        async def call():
            if KIND == "memory_graph.traverse":
                got = await graph.traverse("r0", depth=10 ** 6)
                assert [e["id"] for e in got] == ["r%d" % i for i in range(1, 3001)], len(got)
            elif KIND == "memory_graph.relationships":
                got = await graph.get_relationships("hub", "both")
                assert len(got) == 3000 and got[-1]["target"] == "r2999", len(got)
            else:
                got = await graph.detect_contradictions(existing[0], existing)
                assert isinstance(got, list)
        return call
    if KIND == "hub_graph.neighbors":
        # A walk that reads many arcs but reaches few nodes (fewer than a step's count, so that making
        # the entries alone offers nothing): 31 entities each related to every other under 100 types.
        # Its arcs' view is made, then walked.
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
        graph = InMemoryGraphStore()
        for i in range(31):
            await graph.upsert_entity("e%d" % i)
        for k in range(100):
            for i in range(31):
                for j in range(31):
                    if i != j:
                        await graph.upsert_relation("e%d" % i, "e%d" % j, "t%d" % k)
        async def call():
            got = on_fresh_thread(lambda: asyncio.run(graph.neighbors("e0", depth=3)))
            assert sorted(e["id"] for e in got) == sorted("e%d" % j for j in range(1, 31)), got
        return call
    if KIND.startswith("pii."):
        import datetime
        from quarlo.memory.pii import PIIDetector, mask_record_text
        text = " ".join("u%d@x.com" % i for i in range(3000))  # under the length scanned without the GIL

        class Detector(PIIDetector):
            def detect(self, text):
                return found

        found, kept = PIIDetector().detect(text), []
        def work():
            if KIND == "pii.detect":
                kept.append(PIIDetector().detect(text))  # let go after the count: freeing records offers too
                assert len(kept[0]) == 3000
            elif KIND == "pii.mask":
                assert PIIDetector().mask(text).count("[REDACTED]") == 3000
            elif KIND == "pii.mask_subclass":
                assert Detector().mask(text).count("[REDACTED]") == 3000
            else:
                from quarlo.memory.record import MemoryRecord
                from quarlo.memory.types import MemoryType
                now = datetime.datetime.now()
                record = MemoryRecord(id="r", content="c", memory_type=MemoryType.FACT, tenant="t", version=1,
                                      metadata={"k%d" % i: [i, {"n": i}] for i in range(3000)}, created_at=now,
                                      updated_at=now)
                assert mask_record_text(record, PIIDetector()).metadata["k7"] == [7, {"n": 7}]
        async def call():
            on_fresh_thread(work)
        return call
    if KIND == "policy.merge":
        from quarlo.memory.policy import MemoryPolicy
        mine = MemoryPolicy(allowed_tenants=["t%d" % i for i in range(1000)])
        theirs = MemoryPolicy(allowed_tenants=["t%d" % i for i in range(500, 1500)])
        async def call():
            assert on_fresh_thread(lambda: mine.merge(theirs)).allowed_tenants == ["t%d" % i for i in range(500, 1000)]
        return call
    if KIND == "writer.audit":
        # A detector of the caller's own that reports many findings: the writer's audit lists them.
        import warnings
        from types import SimpleNamespace
        from quarlo.memory.entry import MemoryEntry
        from quarlo.memory.pii import PIIPolicy
        from quarlo.memory.types import MemoryType
        from quarlo.memory.writer import MemoryWriter

        class Detector:
            def detect(self, text):
                return [SimpleNamespace(type="email")] * 5000

            def mask(self, text):
                return text

        class Backend:
            async def put(self, entry):
                pass

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            writer = MemoryWriter(Backend(), Detector(), PIIPolicy.AUDIT)
        async def call():
            e = MemoryEntry(id="e", type=MemoryType.FACT, content="x", tenant="t")
            on_fresh_thread(lambda: asyncio.run(writer.write(e)))
            assert len(e.metadata["pii_detected"]) == 5000
        return call
    if KIND == "workflow_registry.list":
        from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
        from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition
        sys.setswitchinterval(0.0005)
        registry = InMemoryWorkflowRegistry()
        for i in range(20000):
            await registry.register(WorkflowDefinition("w%d" % i, "1", "", [NodeDefinition("n", "step")], []))
        async def call():
            got = await registry.list_workflows()
            assert [d.name for d in got[:2]] == ["w0", "w1"] and len(got) == 20000
        return call
    if KIND in ("plans.search", "plans.list_versions"):
        from quarlo.runtime.planning.contracts import ExecutionPlan
        from quarlo.runtime.planning.registry import InMemoryPlanRegistry
        sys.setswitchinterval(0.0005)
        registry = InMemoryPlanRegistry()
        for i in range(50000):
            registry.register(ExecutionPlan("p%d" % i, "g", [], {}, "sequential", metadata={"tags": ["a", "b%d" % (i % 2)]},
                                            parent_plan_id="p0" if i % 100 == 1 else None))
        async def call():
            if KIND == "plans.search":
                got = registry.search(["a", "b1"])
                assert len(got) == 25000 and got[0].id == "p1", len(got)
            else:
                got = registry.list_versions("p0")
                assert [p.id for p in got[:2]] == ["p0", "p1"] and len(got) == 501, len(got)
        return call
    if KIND == "evaluations.list":
        # The names and the results of a registry of many, listed.
        from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry
        sys.setswitchinterval(0.0005)
        registry = InMemoryEvaluationRegistry()
        for i in range(200000):
            registry.register("e%d" % i, i)
        async def call():
            assert registry.list_names()[-1] == "e199999" and registry.all()[-1] == 199999
        return call
    if KIND == "consensus.namespaces":
        from quarlo.swarm import Proposal
        from quarlo.swarm.consensus import InMemoryConsensusEngine
        engine = InMemoryConsensusEngine()
        for i in range(20000):
            await engine.propose(Proposal(proposal_id="p%d" % i))
        async def call():
            assert len(engine.namespaces()["__default__"]) == 20000
        return call
    if KIND.startswith("conflicts."):
        from quarlo.swarm.conflict import InMemoryConflictResolver
        from quarlo.swarm.types.models import Conflict
        resolver = InMemoryConflictResolver()
        for i in range(20000):
            resolver.add_conflict(Conflict(conflict_id="c%d" % i, organization_a="a", organization_b="b"))
        async def call():
            if KIND == "conflicts.list":
                assert len(await resolver.get_conflicts()) == 20000
            else:
                assert len(resolver.namespaces()["__default__"]) == 20000
        return call
    if KIND == "requests.sweep":
        # A clock of its own number type: the sweep compares the open requests' deadlines with it and
        # with each other (`<`, only there: the mailbox's check is `age > ttl`), noting the offers made
        # so far at each comparison.
        from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope, MessageType
        sys.setswitchinterval(0.0005)
        seen = []

        class Tick:
            def __init__(self, v):
                self.v = v
            def __add__(self, o):
                return Tick(self.v + getattr(o, "v", o))
            def __sub__(self, o):
                return Tick(self.v - getattr(o, "v", o))
            def __lt__(self, o):
                seen.append(b.gil_offers()[0])
                return self.v < getattr(o, "v", o)
            def __gt__(self, o):
                return self.v > getattr(o, "v", o)

        now = [Tick(100.0)]
        rt = InMemoryCommunicationRuntime(None, lambda: now[0])
        for i in range(20000):
            await rt.send(MessageEnvelope(Message(sender_id="a", receiver_id="b", correlation_id="c%d" % i,
                                                  message_type=MessageType.REQUEST_RESPONSE), ttl=5.0))
        async def call():
            now[0] = Tick(1000.0)
            seen.clear()
            assert len(rt.sweep()) == 20000  # every request closed, every message expired
            assert len(seen) >= 20000 and len(set(seen)) > 1, (len(seen), len(set(seen)))
        return call
    if KIND.startswith("checkpoint_large."):
        # One checkpoint of a large state (100,000 node outputs), deleted or let go with its store.
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        sys.setswitchinterval(0.0005)
        held = {"s": InMemoryCheckpointManager()}
        await held["s"].save_checkpoint("big", {"node_outputs": {"n%d" % i: {"v": i, "t": "x%d" % i}
                                                                 for i in range(100000)}})
        async def call():
            if KIND == "checkpoint_large.delete":
                assert await held["s"].delete_checkpoints("big") == 1
            else:
                del held["s"]
        return call
    if KIND.startswith("store_drop."):
        # An in-memory knowledge store of 100,000 entries let go by the caller.
        from quarlo.runtime.knowledge import InMemoryContentStore, InMemoryMetadataStore, InMemoryVectorStore
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
        sys.setswitchinterval(0.0002)
        kind = KIND.split(".")[1]
        held = {"s": {"content": InMemoryContentStore, "vector": InMemoryVectorStore, "graph": InMemoryGraphStore,
                      "metadata": InMemoryMetadataStore}[kind]()}
        # A second thread while filling: the offers it sees read the lowered interval, which a thread
        # alone does not read, so the drop's offers are spaced by it from its start.
        filling = threading.Event()
        beside = threading.Thread(target=filling.wait, daemon=True)
        beside.start()
        for i in range(100000):
            if kind in ("content", "metadata"):
                await held["s"].store("d%d" % i, "text %d" % i)
            elif kind == "vector":
                await held["s"].store("d%d" % i, [1.0, float(i % 7), 0.5], {"i": i})
            else:
                await held["s"].upsert_relation("e%d" % i, "e%d" % (i + 1), "r")
        if kind == "graph":
            # The export makes each node's str, which the store keeps from then on.
            assert len(await held["s"].export_edges()) == 100000
        filling.set()
        beside.join()
        async def call():
            del held["s"]
        return call
    if KIND.startswith("run_output."):
        # A run's record whose outputs are 100,000 small dicts, let go by the caller.
        from quarlo.runtime.workflow.contracts import WorkflowInstance, WorkflowResult
        sys.setswitchinterval(0.0005)
        outputs = {"n%d" % i: {"v": i} for i in range(100000)}
        held = {"r": WorkflowInstance("w", "n", "1", "running", {}, output=outputs) if KIND == "run_output.instance"
                else WorkflowResult("w", "1", outputs, "completed", 1, 1, 0, 0, 1.0, None, 0.0)}
        del outputs
        async def call():
            del held["r"]
        return call
    if KIND.startswith("output_replaced."):
        # A run's record whose outputs (100,000 small dicts) the caller replaces: by the attribute,
        # on a Python subclass too, and by setattr.
        from quarlo.runtime.workflow.contracts import WorkflowInstance, WorkflowResult
        sys.setswitchinterval(0.0005)
        form = KIND.split(".")[1]
        outputs = {"n%d" % i: {"v": i} for i in range(100000)}
        if form == "result":
            record = WorkflowResult("w", "1", outputs, "completed", 1, 1, 0, 0, 1.0, None, 0.0)
        else:
            cls = type("Run", (WorkflowInstance,), {}) if form == "subclass" else WorkflowInstance
            record = cls("w", "n", "1", "running", {}, output=outputs, node_states=dict(outputs))
        del outputs
        async def call():
            if form == "setattr":
                setattr(record, "node_states", {})
                assert record.node_states == {}
            else:
                record.output = {}
                assert record.output == {}
        return call
    if KIND == "store_collected.metadata":
        # A metadata store of 100,000 entries found in a cycle (a value holds the store): the
        # collector empties its buckets.
        import gc
        from quarlo.runtime.knowledge import InMemoryMetadataStore
        sys.setswitchinterval(0.0005)
        store = InMemoryMetadataStore()
        for i in range(100000):
            await store.store("d%d" % i, "text %d" % i)
        class Holder:
            pass
        holder = Holder()
        holder.store = store
        await store.store("holder", holder)
        del store, holder
        gc.disable()
        async def call():
            assert gc.collect() >= 2
        return call
    raise SystemExit("unknown kind " + KIND)

async def main():
    call = await prepare()
    if len(sys.argv) > 2:
        # Calls held to several offers: offers come at most once a switch interval, and a short one
        # keeps the count clear of the bound on a machine that runs the call in half the time (after
        # the set-up, which may have set an interval of its own).
        sys.setswitchinterval(min(sys.getswitchinterval(), 0.0002))
    idle = threading.Event()
    threading.Thread(target=idle.wait, daemon=True).start()
    before = b.gil_offers()
    await call()
    after = b.gil_offers()
    print(after[0] - before[0])
    idle.set()

asyncio.run(main())
"""


@pytest.mark.parametrize(
    "kind",
    [
        "search_text",
        "louvain",
        "louvain.let_go",
        "louvain.drop",
        "bfs_neighbors",
        "graph.export_edges",
        "graph.entity_ids",
        "graph.neighbors",
        "graph.chunks_for_entities",
        "graph.resolve_entities",
        "graph.export_edges_hub",
        "graph.chunks_shared",
        "free.records",
        "free.subclass",
        "free.store_clear",
        "memory.query",
        "memory.get_batch",
        "memory.entries",
        "memory.count",
        "memory.clear",
        "rank_descriptors",
        "ledger.list_by_status",
        "ledger.list_due",
        "ledger.evidence_view",
        "registry.agents",
        "registry.organizations",
        "rehydrate",
        "scoring.fit",
        "scoring.score_many",
        "truncate_rows",
        "export_feedback",
        "tuning.build_pairs",
        "global_search_levels",
        "sqlite_ledger.unreadable",
        "report.calibration",
        "report.audit",
        "lesson.gate",
        "lesson.exit",
        "golden_dataset",
        "harness_run",
        "metrics.hit_rate",
        "metrics.many_expected",
        "metrics.graded_ndcg",
        "tools.search",
        "tools.list_tools",
        "tools.by_category",
        "tools.by_provider",
        "communities.all",
        "communities.level",
        "swarm.broadcast",
        "swarm.multicast",
        "swarm.get_messages",
        "checkpoints.list",
        "checkpoints.delete",
        "checkpoints.delete_many",
        "checkpoints.load",
        "checkpoints.sqlite_load",
        "otel.spans",
        "otel.metrics",
        "workflow_state.save",
        "workflow_state.load",
        "checkpoints.save",
        "checkpoints.save_if_latest",
        "checkpoints.sqlite_save",
        "rag.fuse_rrf",
        "rag.fuse_none",
        "rag.dedup",
        "rag.normalize",
        "rag.process",
        "memory_graph.traverse",
        "memory_graph.relationships",
        "memory_graph.contradictions",
        "hub_graph.neighbors",
        "pii.detect",
        "pii.mask",
        "pii.mask_subclass",
        "pii.mask_tree",
        "policy.merge",
        "writer.audit",
        "plugins.get_services",
        "plugins.get_all_plugin_names",
        "workflow_registry.list",
        "swarm.drop",
        "louvain.drop_rehashed",
        "plans.search",
        "plans.list_versions",
        "evaluations.list",
        "consensus.namespaces",
        "conflicts.list",
        "conflicts.namespaces",
        "requests.sweep",
        "checkpoint_large.delete",
        "checkpoint_large.drop",
        "store_drop.content",
        "store_drop.vector",
        "store_drop.graph",
        "store_drop.metadata",
        "run_output.instance",
        "run_output.result",
        "output_replaced.instance",
        "output_replaced.subclass",
        "output_replaced.setattr",
        "output_replaced.result",
        "store_collected.metadata",
    ],
)
def test_one_large_call_offers_the_gil(kind):
    offers_in_one_call(kind)


# Calls that await a worker, or make and drop many of the package's records, make an offer or two
# whatever their loops do: their loops run long enough here (50 ms and more) to make many more. A
# Qdrant search whose answer is read in slices but whose records are made in one step makes a few
# (about 10 here), one making them a slice at a time several times as many. (A golden dataset's
# read, a benchmark run and a message to many make one outside their loops.)
SEVERAL_OFFERS = {"scoring.score_many": 8, "qdrant.query": 8, "qdrant.search": 20, "pg.get_batch_missing": 4, "pg.get_batch": 8, "pg.query": 8,
                  "pg.entries": 8, "pg.list_feedback": 8, "pg.fetch": 4, "sqlite_ledger.unreadable": 8, "checkpoints.sqlite_load": 8, "checkpoints.delete_many": 12,
                  "ledger.evidence_view": 4, "golden_dataset": 3, "harness_run": 3,
                  "swarm.broadcast": 3, "swarm.multicast": 3, "swarm.get_messages": 3, "checkpoints.sqlite_save": 3,
                  "workflow_registry.list": 10}

SEVERAL_OFFERS.update({"redis.get_batch": 8, "redis.query": 8, "redis.entries": 8, "redis.delete_expired": 8,
                       "redis.count": 4, "redis.command": 4, "pg.tenants": 4})
SEVERAL_OFFERS.update({"plans.search": 3, "plans.list_versions": 3, "evaluations.list": 2})
SEVERAL_OFFERS.update({"checkpoint_large.delete": 3, "checkpoint_large.drop": 3, "store_drop.content": 3,
                       "store_drop.vector": 3, "store_drop.graph": 3, "store_drop.metadata": 3, "run_output.instance": 3, "run_output.result": 3})
SEVERAL_OFFERS.update({"output_replaced.instance": 3, "output_replaced.subclass": 3, "output_replaced.setattr": 3,
                       "output_replaced.result": 3, "store_collected.metadata": 3})


def offers_in_one_call(kind, env=None):
    done = subprocess.run([sys.executable, "-c", CHILD, kind] + (["several"] if kind in SEVERAL_OFFERS else []),
                          capture_output=True, text=True, timeout=300,
                          env=None if env is None else dict(os.environ, **env))
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout) >= SEVERAL_OFFERS.get(kind, 1), done.stdout


@pytest.mark.parametrize("kind", ["qdrant.query", "qdrant.search"])
def test_one_large_qdrant_read_offers_the_gil(kind):
    # The stand-in's child imports tests/support from the path this process has.
    offers_in_one_call(kind, {"PYTHONPATH": os.pathsep.join(sys.path)})


@pytest.fixture(scope="module")
def postgres_dsn():
    # The memory stores' private PostgreSQL server on loopback (tests/memory/backend/servers.py).
    spec = importlib.util.spec_from_file_location(
        "pg_servers", os.path.join(os.path.dirname(__file__), "..", "memory", "backend", "servers.py"))
    servers = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(servers)
    server = servers.PostgresServer()
    try:
        yield server
    finally:
        server.stop()


@pytest.mark.parametrize("kind", ["pg.get_batch_missing", "pg.get_batch", "pg.query", "pg.entries", "pg.list_feedback",
                                  "pg.fetch", "pg.tenants"])
def test_one_large_postgres_read_offers_the_gil(postgres_dsn, kind):
    offers_in_one_call(kind, {"PG_DSN": postgres_dsn.dsn(postgres_dsn.new_schema())})


@pytest.fixture(scope="module")
def redis_url():
    # A private Redis server on loopback (tests/memory/backend/servers.py).
    spec = importlib.util.spec_from_file_location(
        "redis_servers", os.path.join(os.path.dirname(__file__), "..", "memory", "backend", "servers.py"))
    servers = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(servers)
    server = servers.RedisServer()
    try:
        yield server.url
    finally:
        server.stop()


# Each of these reads 20,000 hashes or more (a command's reply: 1,000,000 members of a set) from the server and makes its
# answer a slice at a time.
@pytest.mark.parametrize("kind", ["redis.get_batch", "redis.query", "redis.entries", "redis.delete_expired",
                                  "redis.count", "redis.command"])
def test_one_large_redis_read_offers_the_gil(redis_url, kind):
    offers_in_one_call(kind, {"REDIS_URL": redis_url})


# Loops that read a caller's objects on the event loop give it passes while they run: each unit
# here moves the manual clock on by a millisecond and notes how often a ticker task has run, so a
# loop done in one step sees the ticker stand still throughout.


class Ticker:
    def __init__(self):
        self.count = 0
        self.seen = []

    def unit(self, clock):
        clock.advance(0.001)
        self.seen.append(self.count)

    async def running(self, work):
        async def tick():
            while True:
                self.count += 1
                await asyncio.sleep(0)

        task = asyncio.ensure_future(tick())
        await asyncio.sleep(0)
        try:
            return await work
        finally:
            task.cancel()


async def test_a_keyword_scan_reads_its_chunks_texts_over_several_passes(clock):
    from knowledge_standins import ScanContentStandIn, registry

    from quarlo.runtime.knowledge import KeywordRetriever
    from quarlo.runtime.knowledge.contracts import KnowledgeChunk

    ticker = Ticker()

    class Chunk(KnowledgeChunk):
        @property
        def content(self):
            ticker.unit(clock)
            return "the cat sat"

    store = ScanContentStandIn()
    for i in range(20):
        await store.store("c%d" % i, Chunk("c%d" % i, "the cat sat", "s1", "t", 0, 0.0))
    ticker.seen.clear()
    got = await ticker.running(KeywordRetriever(registry(store)).retrieve("cat", None, [], 5, 0.0, tenant=None))
    assert len(got) == 5
    assert len(ticker.seen) >= 20 and len(set(ticker.seen)) > 5, ticker.seen


async def test_a_filtered_keyword_search_reads_its_chunks_ids_over_several_passes(clock):
    # With a filter the keyword leg ranks on the index over the ids of the chunks that pass it: each
    # id is read on the loop's slice clock, as the listing itself is.
    from knowledge_standins import ContentStandIn, registry

    from quarlo.runtime.knowledge import KeywordRetriever
    from quarlo.runtime.knowledge.contracts import KnowledgeChunk

    ticker = Ticker()

    class Chunk(KnowledgeChunk):
        @property
        def id(self):
            ticker.unit(clock)
            return self.chunk_id

    store = ContentStandIn()
    for i in range(40):
        chunk = Chunk("c%d" % i, "the cat sat", "s1", "t", 0, 0.0, metadata={"k": i % 2})
        chunk.chunk_id = "c%d" % i
        await store.store("c%d" % i, chunk)
    ticker.seen.clear()
    got = await ticker.running(KeywordRetriever(registry(store)).retrieve("cat", None, [], 5, 0.0, filters={"k": 1},
                                                                          tenant=None))
    assert [c.chunk.id for c in got] == ["c1", "c3", "c5", "c7", "c9"]
    # Each id read moves the clock on by a millisecond: the twenty chunks that pass the filter are
    # read over about ten passes (in one, before the mend).
    ids_read = ticker.seen[:20]
    assert len(set(ids_read)) > 5, ticker.seen


async def test_a_graph_leg_reads_its_neighbours_and_chunk_scores_over_several_passes(clock):
    # A seed's neighbourhood and the chunks of all of it may be many thousands: each weight and score
    # is read on the loop's slice clock. Their float conversions move the clock on by a millisecond.
    from quarlo.runtime.knowledge.contracts import KnowledgeChunk
    from quarlo.runtime.knowledge.graph_retrieval import GraphRetriever

    ticker = Ticker()

    class Weight(float):
        def __float__(self):
            ticker.unit(clock)
            return float.__float__(self)

    class Score:
        def __init__(self, value):
            self.value = value

        def __float__(self):
            ticker.unit(clock)
            return self.value

    class Store:
        async def resolve_entities(self, names, tenant=None):
            return ["seed"]

        async def neighbors(self, entity, depth=2, tenant=None):
            return [{"id": "e%d" % i, "weight": Weight(0.5)} for i in range(20)]

        async def chunks_for_entities(self, weights, tenant=None):
            assert len(weights) == 21, weights
            return {"c%d" % i: Score(i / 10) for i in range(20)}

    class Provider:
        async def complete(self, prompt):
            return '{"entities": [{"name": "seed"}]}'

    def lookup(chunk_id, tenant=None):
        return KnowledgeChunk(chunk_id, "text", "s", "t", 0, 0.0)

    leg = GraphRetriever(None, Store(), Provider(), lookup)
    got = await ticker.running(leg._graph_leg("q", 3, None, []))
    assert [c.chunk.id for c in got] == ["c19", "c18", "c17"]
    weights, scores = ticker.seen[:20], ticker.seen[20:40]
    assert len(set(weights)) > 5 and len(set(scores)) > 5, ticker.seen


async def test_a_community_report_reads_its_members_relations_over_several_passes(clock):
    # A large community's members' relations are read on the loop's slice clock: each neighbour's id
    # here moves the clock on by a millisecond.
    from quarlo.runtime.knowledge.community.reporter import CommunityReporter
    from quarlo.runtime.knowledge.community.store import Community

    ticker = Ticker()

    class Id:
        def __init__(self, text):
            self.text = text

        def __str__(self):
            ticker.unit(clock)
            return self.text

    class Graph:
        async def neighbors(self, entity, depth=1, tenant=None):
            return [{"id": Id("m%d" % ((int(entity[1:]) + 1) % 20))}]

        async def chunks_for_entities(self, weights, tenant=None):
            return {}

    async def lookup(chunk_id, *, tenant=None):
        return None

    reporter = CommunityReporter(None, Graph(), lookup)
    prompt = await ticker.running(reporter._leaf_prompt(Community("c", 0, {"m%d" % i for i in range(20)}), None))
    assert "m0 -> m1" in prompt and "m19 -> m0" in prompt
    assert len(ticker.seen) == 20 and len(set(ticker.seen)) > 5, ticker.seen


async def test_a_sqlite_batch_read_makes_its_records_over_several_passes(clock, tmp_path):
    from quarlo.memory.backend.sqlite import SQLiteBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    ticker = Ticker()

    class Store(SQLiteBackend):
        def _row_to_record(self, row, vectors=None, *, embedding_col=True):
            ticker.unit(clock)
            return super()._row_to_record(row, vectors, embedding_col=embedding_col)

    store = Store(str(tmp_path / "m.db"))
    now = datetime.datetime.now()
    for i in range(20):
        await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                     metadata={}, created_at=now, updated_at=now))
    got = await ticker.running(store.get_batch(["r%d" % i for i in range(20)]))
    assert sorted(r.id for r in got) == sorted("r%d" % i for i in range(20))
    assert len(set(ticker.seen)) > 5, ticker.seen


@pytest.mark.parametrize("method", ["count", "delete_expired", "query"])
async def test_a_qdrant_read_decodes_its_points_over_several_passes(clock, method):
    from unittest import mock

    from qdrant_standin import QdrantStandIn

    from quarlo.memory.backend.qdrant import QdrantBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    standin = QdrantStandIn()
    try:
        store = QdrantBackend(standin.url)
        now = datetime.datetime.now()
        for i in range(20):
            await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t",
                                         version=1, metadata={}, created_at=now, updated_at=now))
        ticker = Ticker()

        def is_expired(record):
            ticker.unit(clock)
            return False

        call = getattr(store, method)(tenant="t")
        with mock.patch.object(MemoryRecord, "is_expired", is_expired):
            got = await ticker.running(call)
        assert (got if isinstance(got, int) else len(got)) == (0 if method == "delete_expired" else 20)
        assert len(ticker.seen) == 20 and len(set(ticker.seen)) > 5, ticker.seen
    finally:
        standin.server.close()


@pytest.mark.parametrize("method", ["query", "search"])
async def test_a_qdrant_read_lets_go_of_a_large_tenants_points_a_slice_at_a_time(method):
    # Thousands of the server's point objects take milliseconds to free: once read, they go to the
    # loop's sliced drop (a task of its own) instead of being freed in the call's last step. (count,
    # delete_expired, and query and search of payloads as the store writes them make no Python object
    # per point: tests/memory/backend/test_qdrant.py; metadata held as an object, not as its JSON
    # text, has query and search read the points into Python.)
    import datetime as dt

    from qdrant_standin import QdrantStandIn

    from quarlo.memory.backend.qdrant import QdrantBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    standin = QdrantStandIn()
    try:
        store = QdrantBackend(standin.url)
        now = dt.datetime.now()
        template = QdrantBackend._to_payload(MemoryRecord(id="x", content="n", memory_type=MemoryType.FACT, tenant="t",
                                                          version=1, metadata={}, created_at=now, updated_at=now))
        template["metadata"] = {"k": 1}
        for i in range(600):
            standin.points()["p%d" % i] = {"id": "p%d" % i, "vector": [1.0, 0.0], "payload": dict(template, id="x%d" % i)}
        before = set(asyncio.all_tasks())
        got = await (store.search([1.0, 0.0], tenant="t", limit=1000) if method == "search" else store.query(tenant="t"))
        assert len(got) == 600 and got[0].metadata == {"k": 1}
        drops = [t for t in asyncio.all_tasks() - before if "drop" in repr(t.get_coro())]
        assert len(drops) == 1, asyncio.all_tasks()
        await drops[0]
    finally:
        standin.server.close()


async def test_a_ledger_listing_over_a_store_of_plain_methods_derives_its_views_over_several_passes(clock):
    # A store whose methods answer at once (no coroutine): every view would be derived in one step.
    import datetime as dt

    from quarlo.runtime.prediction import contracts as c
    from quarlo.runtime.prediction.comparators import builtin_comparators
    from quarlo.runtime.prediction.runtime import PredictionRuntime

    t0, ticker = dt.datetime(2026, 1, 1), Ticker()
    rows = [c.Prediction(id="p%d" % i, tenant="", question="q", hypothesis="h",
                         falsifier=c.Falsifier("exact", "up", None, ("monitoring",)), assumptions=[],
                         basis=[c.BasisRef("doc", "1")], stated_confidence=1, opens_at=t0,
                         horizon_at=t0 + dt.timedelta(hours=1), created_at=t0, created_by="ann", origin="user")
            for i in range(20)]

    class Plain:
        def list_by_status(self, status=None, *, limit=None, tenant=None):
            return rows

        def list_evidence(self, id, *, after_seq=None, limit=None, tenant=None):
            ticker.unit(clock)
            return []

    runtime = PredictionRuntime(Plain(), builtin_comparators(), clock=lambda: t0 + dt.timedelta(days=1))
    got = await ticker.running(runtime.list())
    assert [v.prediction.id for v in got] == ["p%d" % i for i in range(20)]
    assert len(ticker.seen) == 20 and len(set(ticker.seen)) > 5, ticker.seen


async def test_a_consolidation_archives_and_gathers_its_ids_over_several_passes(clock):
    # A store that finishes each write without suspending (the in-memory one): the run still gives its
    # loop passes between the archives of a large promotion, and while it gathers the promoted ids.
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    ticker = Ticker()

    class Id(str):
        def __hash__(self):
            ticker.unit(clock)
            return str.__hash__(self)

    class Repo:
        async def find_all(self, tenant=None):
            return await backend.query(tenant=tenant)

        async def store(self, record):
            await backend.put(record)

        async def update(self, record):
            ticker.unit(clock)
            await backend.put(record)

    class Request:
        tenant, context = "t", None

    backend, now = InMemoryBackend(), datetime.datetime.now()
    for i in range(30):
        await backend.put(MemoryRecord(id=Id("r%d" % i), content="note %d" % i, memory_type=MemoryType.WORKING,
                                       tenant="t", version=1, metadata={}, created_at=now, updated_at=now,
                                       session_id="s", importance_score=0.5))
    ticker.seen.clear()
    got = await ticker.running(ConsolidationPipeline(Repo(), Repo(), None).execute(Request()))
    assert got.success and sorted(got.data["promoted"]) == sorted("r%d" % i for i in range(30)), got.data
    runs, run = [], 1
    for a, b in zip(ticker.seen, ticker.seen[1:]):
        run = run + 1 if a == b else 1
        runs.append(run)
    assert len(ticker.seen) >= 60 and max(runs) <= 4, ticker.seen

