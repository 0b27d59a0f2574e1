"""The SQLite prediction store against the same store written in plain Python over the standard
library's sqlite3: the same schema, the same statements, one connection behind one lock, every
operation one asyncio.to_thread hand-off, every write one BEGIN IMMEDIATE transaction, JSON columns
through json, timestamps through isoformat/fromisoformat, rows rebuilt through the contracts'
rebuild_prediction / rebuild_evidence (both stores hand back the same record classes).

Workloads, each store on its own file in the same directory, in one run:
- recording: 10,000 `put`s and 30,000 `append_evidence`s, awaited one after another;
- reading: `list_by_status()` and `list_due(before)` over one namespace of 100,000 predictions.
Answers are checked equal. Rounds alternate (the order flips every round); medians of three.
Goals: recording at least 1.5x the peer's throughput; list and due at most 0.3x its time.
`python3 bench/prediction_sqlite.py record` (or `reads`) runs one workload only.
"""
import asyncio
import datetime as dt
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

from quarlo.runtime.prediction import BasisRef, Evidence, EvidenceGrade, Falsifier, Prediction, PredictionStatus
from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction import sqlite as q
from quarlo.runtime.prediction.errors import PredictionError, PredictionNotFoundError, PredictionValidationError

T = dt.datetime(2026, 5, 1, 12)
RECORD_N, EVIDENCE_PER = 10_000, 3
LIST_N = 100_000
P_FIELDS = list(q._PREDICTION_FIELDS)
E_FIELDS = list(q._EVIDENCE_FIELDS)


class PyStore:
    """The peer: the store's statements in plain Python."""

    def __init__(self, path):
        self._conn = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self._conn.row_factory = sqlite3.Row
        self._conn.execute("PRAGMA journal_mode=WAL")
        self._conn.execute("PRAGMA synchronous=FULL")
        self._lock = threading.Lock()
        for sql in (q._CREATE_PREDICTIONS, q._CREATE_EVIDENCE, q._INDEX_EVIDENCE_BY_PREDICTION):
            self._conn.execute(sql)

    async def _run(self, fn, *args):
        def locked():
            with self._lock:
                return fn(*args)
        return await asyncio.to_thread(locked)

    def _write(self, body):
        self._conn.execute("BEGIN IMMEDIATE")
        try:
            out = body(self._conn)
        except BaseException:
            self._conn.execute("ROLLBACK")
            raise
        self._conn.execute("COMMIT")
        return out

    @staticmethod
    def _encode(p):
        f = p.falsifier
        return [p.id, p.tenant, p.question, p.hypothesis,
                json.dumps({"comparator": f.comparator, "expected_outcome": f.expected_outcome,
                            "tolerance": f.tolerance, "required_source_types": list(f.required_source_types)}),
                json.dumps(list(p.assumptions)),
                json.dumps([{"source_type": b.source_type, "source_id": b.source_id} for b in p.basis]),
                p.stated_confidence, p.opens_at.isoformat(), p.horizon_at.isoformat(), p.created_at.isoformat(),
                p.created_by, p.origin.value, p.reference_class, p.hypothesis_set, None, p.abandoned_reason]

    @staticmethod
    def _decode(row):
        f = json.loads(row["falsifier"])
        return c.rebuild_prediction(
            id=row["id"], tenant=row["tenant"], question=row["question"], hypothesis=row["hypothesis"],
            falsifier=Falsifier(f["comparator"], f["expected_outcome"], f["tolerance"],
                                tuple(f["required_source_types"])),
            assumptions=tuple(json.loads(row["assumptions"])),
            basis=tuple(BasisRef(b["source_type"], b["source_id"]) for b in json.loads(row["basis"])),
            stated_confidence=row["stated_confidence"], opens_at=dt.datetime.fromisoformat(row["opens_at"]),
            horizon_at=dt.datetime.fromisoformat(row["horizon_at"]),
            created_at=dt.datetime.fromisoformat(row["created_at"]), created_by=row["created_by"],
            origin=c.hydrate_member(c.PredictionOrigin, row["origin"]), reference_class=row["reference_class"],
            hypothesis_set=row["hypothesis_set"], prior_at_creation=None, abandoned_reason=row["abandoned_reason"])

    def _decode_row(self, row):
        try:
            return self._decode(row)
        except Exception as e:  # noqa: BLE001 - the store lists any row it cannot rebuild
            return c.UnreadablePrediction(prediction=None, error=PredictionValidationError(str(e)))

    async def put(self, prediction, *, tenant=None):
        ns = c.resolve_tenant(tenant) if hasattr(c, "resolve_tenant") else (tenant or "__default__")
        values = [ns] + self._encode(prediction)
        sql = f"INSERT OR REPLACE INTO predictions (namespace, {', '.join(P_FIELDS)}) VALUES ({', '.join('?' * 18)})"
        await self._run(lambda: self._write(lambda conn: conn.execute(sql, values)))

    async def append_evidence(self, id, evidence, *, tenant=None):
        ns = tenant or "__default__"

        def body(conn):
            row = conn.execute("SELECT * FROM predictions WHERE namespace = ? AND id = ?", (ns, id)).fetchone()
            if row is None:
                raise PredictionNotFoundError(f"no prediction {id!r} in this namespace")
            prediction = self._decode(row)
            if prediction.abandoned_reason is not None:
                raise PredictionValidationError("prediction was abandoned; evidence cannot be appended")
            found = conn.execute("SELECT seq FROM prediction_evidence WHERE namespace = ? AND prediction_id = ? "
                                 "AND operation_id = ?", (ns, id, evidence.operation_id)).fetchone()
            if found is not None:
                return int(found["seq"])
            seq = int(conn.execute("SELECT COALESCE(MAX(seq), 0) + 1 AS next FROM prediction_evidence WHERE "
                                   "namespace = ?", (ns,)).fetchone()["next"])
            e = evidence
            conn.execute(f"INSERT INTO prediction_evidence (namespace, prediction_id, {', '.join(E_FIELDS)}) VALUES "
                         f"({', '.join('?' * 13)})",
                         (ns, id, seq, e.grade.value, e.observer, e.source_type, e.source_id, e.content,
                          e.observed_at.isoformat(), e.event_at.isoformat(), e.confidence, e.operation_id,
                          e.error_kind.value))
            return seq
        return await self._run(lambda: self._write(body))

    async def list_by_status(self, status=None, *, limit=None, tenant=None):
        ns = tenant or "__default__"
        rows = await self._run(lambda: self._conn.execute("SELECT * FROM predictions WHERE namespace = ?",
                                                          (ns,)).fetchall())
        decoded = [self._decode_row(r) for r in rows]
        readable = sorted((p for p in decoded if isinstance(p, Prediction)),
                          key=lambda p: c.chronological_key(p.created_at))
        return c.truncate_rows(readable + [p for p in decoded if not isinstance(p, Prediction)], limit)

    async def list_due(self, before, *, limit=None, tenant=None):
        ns = tenant or "__default__"
        rows = await self._run(lambda: self._conn.execute(
            "SELECT * FROM predictions WHERE namespace = ? AND abandoned_reason IS NULL", (ns,)).fetchall())
        due, unreadable = c.partition_due([self._decode_row(r) for r in rows], before)
        return c.truncate_rows(due + unreadable, limit)

    def close(self):
        self._conn.close()


def prediction(i):
    return Prediction(f"p{i:06d}", "__default__", "q", "h", Falsifier("exact", "up", None, ("m",)), ("a",),
                      (BasisRef("d", str(i)),), 0.5, T, T + dt.timedelta(hours=i % 97 + 1), T, "ann", "user",
                      reference_class=f"rc{i % 13}")


def evidence(i, j):
    return Evidence(0, EvidenceGrade.OBSERVED, "obs", "m", "", "up", T, T, 0.75, f"op{j}")


async def record(store):
    for i in range(RECORD_N):
        await store.put(prediction(i))
        for j in range(EVIDENCE_PER):
            await store.append_evidence(f"p{i:06d}", evidence(i, j))


async def fill(store):
    for start in range(0, LIST_N, 1000):
        await asyncio.gather(*(store.put(prediction(i)) for i in range(start, start + 1000)))


async def reads(store):
    listed = await store.list_by_status(PredictionStatus.PENDING)
    due = await store.list_due(T + dt.timedelta(hours=48))
    return listed, due


def timed(coro_fn, *args):
    t0 = time.perf_counter()
    out = asyncio.run(coro_fn(*args))
    return time.perf_counter() - t0, out


def main():
    only = sys.argv[1] if len(sys.argv) > 1 else None
    if only not in (None, "record", "reads"):
        sys.exit(f"usage: {sys.argv[0]} [record|reads] (got {only!r})")
    with tempfile.TemporaryDirectory() as tmp:
        best = {"q_rec": [], "p_rec": [], "q_read": [], "p_read": []}
        sides = (("q", lambda p: q.SQLitePredictionStore(p)), ("p", PyStore))
        for r in range(3 if only != "reads" else 0):
            # The order flips every round, so neither side always runs on a warmer (or a busier) machine.
            for name, make in (sides if r % 2 == 0 else sides[::-1]):
                path = os.path.join(tmp, f"{name}{r}.db")
                store = make(path)
                best[f"{name}_rec"].append(timed(record, store)[0])
                store.close()
        if only != "record":
            read_q, read_p, due = reads_side_by_side(tmp, best)
        if only != "reads":
            rec_q, rec_p = statistics.median(best["q_rec"]), statistics.median(best["p_rec"])
            rows = RECORD_N * (1 + EVIDENCE_PER)
            print(f"recording {RECORD_N:,} predictions + {RECORD_N * EVIDENCE_PER:,} evidence rows")
            print(f"  quarlo SQLitePredictionStore  {rec_q:7.2f} s  ({rows / rec_q:8.0f} writes/s)")
            print(f"  plain Python over sqlite3     {rec_p:7.2f} s  ({rows / rec_p:8.0f} writes/s)")
            print(f"  throughput ratio quarlo/python: {rec_p / rec_q:.2f}x  (goal >= 1.5x)")
        if only != "record":
            print(f"list_by_status + list_due over {LIST_N:,} predictions ({due:,} due)")
            print(f"  quarlo {read_q * 1e3:8.1f} ms   python {read_p * 1e3:8.1f} ms   "
                  f"ratio {read_q / read_p:.2f}x  (goal <= 0.3x)  answers matched")


def reads_side_by_side(tmp, best):
    big_q, big_p = q.SQLitePredictionStore(os.path.join(tmp, "bq.db")), PyStore(os.path.join(tmp, "bp.db"))
    asyncio.run(fill(big_q))
    asyncio.run(fill(big_p))
    answers = {}
    for r in range(3):
        for name, store in ((("q", big_q), ("p", big_p)) if r % 2 == 0 else (("p", big_p), ("q", big_q))):
            seconds, answers[name] = timed(reads, store)
            best[f"{name}_read"].append(seconds)
    assert answers["q"][0] == answers["p"][0] and answers["q"][1] == answers["p"][1], "answers differ"
    big_q.close()
    big_p.close()
    return statistics.median(best["q_read"]), statistics.median(best["p_read"]), len(answers["q"][1])


if __name__ == "__main__":
    main()
