import asyncio
import datetime as dt
import gc
import inspect
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import textwrap
import weakref

import pytest

from quarlo.runtime.prediction import (
    BasisRef, CalibratedPrior, CalibrationBasis, Evidence, EvidenceGrade, Falsifier, Prediction, UnreadablePrediction)
from quarlo.runtime.prediction import contracts
from quarlo.runtime.prediction import sqlite as mod
from quarlo.runtime.prediction.contracts import chronological_key
from quarlo.runtime.prediction.errors import (
    PredictionError, PredictionNotFoundError, PredictionStoreError, PredictionValidationError)
from quarlo.runtime.prediction.sqlite import SQLitePredictionStore

T = dt.datetime(2026, 5, 1, 12)
UTC = dt.timezone.utc


def pred(pid="a", **kw):
    fields = dict(id=pid, tenant="__default__", question="q \u00e9\U0001F600", hypothesis="h",
                  falsifier=Falsifier("numeric", "1", 0.5, ("m", "n")), assumptions=("x", "y\n"),
                  basis=(BasisRef("d", "1"),), stated_confidence=0.25, opens_at=T, horizon_at=T + dt.timedelta(1),
                  created_at=T, created_by="ann", origin="simulation", reference_class="rc")
    fields.update(kw)
    return Prediction(**fields)


def ev(op="o", at=T):
    return Evidence(0, EvidenceGrade.OBSERVED, "obs", "m", "", "1.2", at, at, 0.75, op)


def allow(p, ledger):
    return None


@pytest.fixture
def db(tmp_path):
    return str(tmp_path / "ledger.db")


async def test_round_trip_and_reopen(db):
    s = SQLitePredictionStore(db)
    assert s.durable is True and s._BEGIN == "BEGIN IMMEDIATE"
    aware = pred("w", opens_at=T.replace(tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=30))),
                 horizon_at=T.replace(tzinfo=UTC, microsecond=7) + dt.timedelta(1),
                 created_at=T.replace(tzinfo=UTC), stated_confidence=None, reference_class=None,
                 prior_at_creation=CalibratedPrior(0.5, None, CalibrationBasis.CALIBRATED, 3))
    for p in (pred(), aware):
        await s.put(p)
    await s.append_evidence("a", ev())
    s.close()
    s.close()
    again = SQLitePredictionStore(db)
    assert await again.get("a") == pred() and await again.get("w") == aware
    assert (await again.get("w")).horizon_at.utcoffset() == dt.timedelta(0)
    assert await again.list_evidence("a") == [ev().__class__(**{**{f: getattr(ev(), f) for f in mod._EVIDENCE_FIELDS},
                                                                 "seq": 1})]
    raw = sqlite3.connect(db).execute("SELECT falsifier, assumptions, prior_at_creation, question FROM predictions "
                                      "WHERE id = 'w'").fetchone()
    assert raw[0] == '{"comparator": "numeric", "expected_outcome": "1", "tolerance": 0.5, ' \
                     '"required_source_types": ["m", "n"]}'
    assert raw[1] == '["x", "y\\n"]'
    assert raw[2] == '{"stated": 0.5, "calibrated": null, "basis": "calibrated", "n_settled": 3}'
    assert raw[3] == "q \u00e9\U0001F600"
    again.close()


def test_memory_store_and_construction_refusals(tmp_path):
    s = SQLitePredictionStore()
    assert s.durable is False and s._path == ":memory:"
    for bad in (pathlib.Path("x.db"), b"x.db", None):
        with pytest.raises(PredictionValidationError) as info:
            SQLitePredictionStore(bad)
        assert str(info.value) == f"path is a {type(bad).__name__} ({bad!r}), not a string"
    missing = str(tmp_path / "no" / "such" / "dir.db")
    with pytest.raises(PredictionStoreError) as info:
        SQLitePredictionStore(missing)
    assert str(info.value) == f"OperationalError opening the prediction store at {missing!r}: unable to open database file"
    assert type(info.value.__cause__) is sqlite3.OperationalError


def test_schema_mismatch(db):
    con = sqlite3.connect(db)
    columns = [c for c in mod._PREDICTION_FIELDS if c != "prior_at_creation"] + ["namespace", "legacy"]
    con.execute(f"CREATE TABLE predictions ({', '.join(reversed(columns))})")
    con.commit()
    with pytest.raises(PredictionStoreError) as info:
        SQLitePredictionStore(db)
    assert str(info.value) == ("the `predictions` table and `Prediction` disagree: columns missing "
                               "['prior_at_creation'], extra ['legacy']. A field with no column is written by nothing "
                               "and read back as absent")
    con.execute("DROP TABLE predictions")
    con.execute("DROP TABLE prediction_evidence")
    con.execute(f"CREATE TABLE prediction_evidence ({', '.join(['namespace', 'prediction_id'] + list(mod._EVIDENCE_FIELDS[:-1]))})")
    con.commit()
    with pytest.raises(PredictionStoreError) as info:
        SQLitePredictionStore(db)
    assert str(info.value).endswith("columns missing ['error_kind'], extra []")


async def test_unreadable_rows(db):
    s = SQLitePredictionStore(db)
    await s.put(pred("ok"))
    await s.put(pred("bad", created_at=T - dt.timedelta(1), opens_at=T - dt.timedelta(1)))
    await s.append_evidence("ok", ev("e1"))
    await s.append_evidence("ok", ev("e2"))
    con = sqlite3.connect(db)
    con.execute("UPDATE predictions SET falsifier = '{not json' WHERE id = 'bad'")
    con.commit()
    listed = await s.list_by_status()
    assert [type(r).__name__ for r in listed] == ["UnreadablePrediction", "Prediction"]
    placeholder = listed[0]
    assert placeholder.prediction.id == "bad" and placeholder.prediction.reference_class == "rc"
    assert str(placeholder.error).startswith("prediction 'bad' cannot be rebuilt from its stored row: JSONDecodeError: ")
    first = await s.list_by_status(limit=1)
    assert len(first) == 1 and first[0].prediction == placeholder.prediction
    with pytest.raises(PredictionValidationError, match="`list\\(\\)` still reports it"):
        await s.get("bad")
    with pytest.raises(PredictionValidationError):
        await s.append_evidence("bad", ev())
    called = []
    out = await s.abandon("bad", reason="broken", guard=lambda p, l: called.append(p))
    assert called == [] and type(out) is UnreadablePrediction and out.prediction.abandoned_reason == "broken"
    assert "was WITHDRAWN and no verdict was derived for it: prediction 'bad' cannot be rebuilt" in str(out.error)
    con.execute("UPDATE prediction_evidence SET grade = 'sure' WHERE seq = 2")
    con.commit()
    with pytest.raises(PredictionValidationError, match="^stored grade is 'sure'"):
        await s.list_evidence("ok")
    seen = []
    out = await s.abandon("ok", reason="r", guard=lambda p, l: seen.append([e.seq for e in l]))
    assert seen == [[1]] and type(out) is UnreadablePrediction and out.prediction.abandoned_reason == "r"
    s.close()


async def test_store_errors_name_the_kind_and_path():
    s = SQLitePredictionStore()
    s.close()  # an in-memory database reopens empty: the tables are gone
    with pytest.raises(PredictionStoreError) as info:
        await s.get("a")
    assert str(info.value) == "OperationalError from the prediction store at ':memory:': no such table: predictions"
    assert type(info.value.__cause__) is sqlite3.OperationalError


async def test_put_refuses_what_json_cannot_hold():
    s = SQLitePredictionStore()
    from quarlo.runtime.prediction.contracts import hydrate_prediction
    odd = hydrate_prediction(**{**{f: getattr(pred(), f) for f in mod._PREDICTION_FIELDS}, "assumptions": (object(),)})
    with pytest.raises(PredictionValidationError) as info:
        await s.put(odd)
    assert str(info.value).startswith("prediction 'a' cannot be encoded for storage: TypeError: Object of type object")
    assert await s.namespaces() == []


async def test_cancelled_writes_complete_or_leave_nothing(db):
    s = SQLitePredictionStore(db)
    await s.put(pred())
    tasks = [asyncio.ensure_future(s.append_evidence("a", ev(f"o{i}"))) for i in range(50)]
    await asyncio.sleep(0)
    for t in tasks[::2]:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    await asyncio.sleep(0.2)
    rows = await s.list_evidence("a")
    assert [r.seq for r in rows] == list(range(1, len(rows) + 1))
    assert len({r.operation_id for r in rows}) == len(rows) >= 25
    s.close()


def test_signatures():
    sig = inspect.signature(SQLitePredictionStore.abandon)
    assert str(sig) == "(self, id, *, reason, guard, tenant=None)"
    assert str(inspect.signature(SQLitePredictionStore)) == "(path=':memory:')"
    assert mod._insert("t", {"a": 1, "b": 2}, replace=True) == "INSERT OR REPLACE INTO t (a, b) VALUES (?, ?)"
    assert mod._CREATE_PREDICTIONS.startswith("CREATE TABLE IF NOT EXISTS predictions (\nnamespace TEXT NOT NULL,")


WRITER = textwrap.dedent("""
    import asyncio, datetime as dt, sys
    from quarlo.runtime.prediction import BasisRef, Evidence, EvidenceGrade, Falsifier, Prediction
    from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
    T = dt.datetime(2026, 5, 1, 12)
    async def main():
        s = SQLitePredictionStore(sys.argv[1])
        i = 0
        while True:
            pid = f"p{i % 7}"
            await s.put(Prediction(pid, "t", "q", "h", Falsifier("exact", "x", None, ("m",)), (),
                                   (BasisRef("d", "1"),), None, T, T + dt.timedelta(1), T, "ann", "user"))
            await s.append_evidence(pid, Evidence(0, EvidenceGrade.OBSERVED, "o", "m", "", "x", T, T, 1.0, f"op{i}"))
            i += 1
            if i == 5:
                print("ready", flush=True)
    asyncio.run(main())
""")


@pytest.mark.parametrize("delay", [0.05, 0.2, 0.4])
async def test_killed_writers_leave_a_whole_ledger(db, delay):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    SQLitePredictionStore(db).close()  # the file, its tables and WAL mode exist before the writers race
    procs = [subprocess.Popen([sys.executable, "-c", WRITER, db], stdout=subprocess.PIPE, env=env) for _ in range(2)]
    for p in procs:
        assert p.stdout.readline().strip() == b"ready"
    await asyncio.sleep(delay)
    for p in procs:
        p.send_signal(signal.SIGKILL)
        p.wait()
        p.stdout.close()
    s = SQLitePredictionStore(db)
    rows = [r for i in range(7) for r in await s.list_evidence(f"p{i}")]
    assert sorted(r.seq for r in rows) == list(range(1, len(rows) + 1))
    assert len(await s.list_by_status()) == 7
    s.close()
    assert sqlite3.connect(db).execute("PRAGMA integrity_check").fetchone() == ("ok",)


def odd_prediction(assumptions):
    from quarlo.runtime.prediction.contracts import hydrate_prediction
    return hydrate_prediction(**{**{f: getattr(pred(), f) for f in mod._PREDICTION_FIELDS}, "assumptions": assumptions})


@pytest.mark.parametrize("assumptions", [
    ("\u00e9\U0001F600", "\ud800 lone", "\x00\x1f\x7f\u2028", '"\\/', ""),
    (1.0, 1e16, 1e-7, -0.0, 0.1, float("inf"), float("-inf"), float("nan"), 2**70, -3, True, False, None),
    ([1, [2, (3,)]], {"k": {"\u00e9": [None]}, "": 0}, (), {}),
])
async def test_stored_json_is_json_dumps_text(db, assumptions):
    import json
    s = SQLitePredictionStore(db)
    await s.put(odd_prediction(assumptions))
    s.close()
    raw = sqlite3.connect(db).execute("SELECT assumptions FROM predictions").fetchone()[0]
    assert raw == json.dumps(list(assumptions))


@pytest.mark.parametrize("value, text", [
    ({1: "a"}, "TypeError: keys must be str"),
    ({None: "a"}, "TypeError: keys must be str"),
    ({"k": {2.5: "a"}}, "TypeError: keys must be str"),
])
async def test_put_refuses_keys_that_would_read_back_changed(value, text):
    s = SQLitePredictionStore()
    with pytest.raises(PredictionValidationError) as info:
        await s.put(odd_prediction((value,)))
    assert str(info.value).startswith(f"prediction 'a' cannot be encoded for storage: {text}")
    assert await s.namespaces() == []


CYCLE = textwrap.dedent("""
    import asyncio, sys
    from quarlo.runtime.prediction import sqlite as mod
    from quarlo.runtime.prediction.errors import PredictionValidationError
    from quarlo.runtime.prediction.contracts import hydrate_prediction
    sys.path.insert(0, sys.argv[1])
    from test_sqlite_store import pred
    loop = []
    loop.append(loop)
    deep = []
    for _ in range(200000):
        deep = [deep]
    async def main():
        s = mod.SQLitePredictionStore()
        for value in (loop, {"k": loop}, deep):
            p = hydrate_prediction(**{**{f: getattr(pred(), f) for f in mod._PREDICTION_FIELDS}, "assumptions": (value,)})
            try:
                await s.put(p)
            except PredictionValidationError as e:
                print(str(e).splitlines()[0])
    asyncio.run(main())
""")


def test_put_refuses_cyclic_and_deep_values_without_crashing():
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    out = subprocess.run([sys.executable, "-c", CYCLE, str(pathlib.Path(__file__).parent)], capture_output=True,
                         text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    head = "prediction 'a' cannot be encoded for storage: "
    lines = out.stdout.splitlines()
    assert len(lines) == 3
    assert all(line.startswith(head + "ValueError: Circular reference detected") for line in lines[:2])
    assert lines[2].startswith(head + "RecursionError: maximum recursion depth exceeded")


@pytest.mark.parametrize("text", [
    "2026-05-01T12:00:00", "2026-05-01T12:00:00.000007", "2026-05-01T12:00:00+00:00",
    "2026-05-01T12:00:00.123456+00:00", "2026-05-01T12:00:00+05:30", "2024-02-29T23:59:59",
    "2026-05-01 12:00:00", "2026-05-01T12:00", "2026-02-29T12:00:00", "2026-13-01T12:00:00",
    "2026-05-01T24:00:00", "2026-05-01T12:60:00", "2026-05-01T12:00:00.5", "2026-05-01T12:00:0x",
    "\uff12026-05-01T12:00:00", "2026-05-01T12:00:00Z", "2026-05-01T12:00:00-00:00", "2026-05-01T12:00:00.5Z",
    "2026-05-01", "2026-05-01T12:00:00,25+00", "2026-05-01T12:00:00.123456789", "2026-05-01T12:00:00\x00",
    "2026-05-01T12:00:00+00:00:01", "2026-05-01T12:00:00Z ",
])
async def test_stored_timestamps_read_as_fromisoformat_reads_them(db, text):
    s = SQLitePredictionStore(db)
    await s.put(pred("a"))
    con = sqlite3.connect(db)
    con.execute("UPDATE predictions SET opens_at = ?, horizon_at = ?, created_at = ?", (text, text, text))
    con.commit()
    try:
        want = dt.datetime.fromisoformat(text)
    except ValueError:
        with pytest.raises(PredictionValidationError, match="ValueError"):
            await s.get("a")
        assert type((await s.list_by_status())[0]) is UnreadablePrediction
    else:
        got = await s.get("a")
        for stamp in (got.opens_at, got.horizon_at, got.created_at):
            assert type(stamp) is dt.datetime and stamp == want and stamp.tzinfo == want.tzinfo
        (listed,) = await s.list_due(want)
        assert listed == got
    s.close()


@pytest.mark.parametrize("falsifier, basis, readable", [
    ('{"comparator": "", "expected_outcome": "1", "tolerance": null, "required_source_types": ["m"]}',
     '[{"source_type": "d", "source_id": "1"}]', "falsifier.comparator must be named"),
    ('{"comparator": "exact", "expected_outcome": "\\ud800", "tolerance": null, "required_source_types": ["m"]}',
     '[{"source_type": "d", "source_id": "1"}]', "falsifier.expected_outcome is a str the durable store cannot hold"),
    ('{"comparator": "exact", "expected_outcome": "\\u00e9t\\u00e9", "tolerance": null, "required_source_types": ["m"]}',
     '[{"source_type": "d\\u00e9", "source_id": "\\u4e00"}]', None),
    ('{"comparator": "exact", "expected_outcome": "1", "tolerance": null, "required_source_types": ["m"]}',
     '[{"source_type": "d", "source_id": ""}]', "basis_ref.source_id must be non-empty"),
    ('{"comparator": "exact", "expected_outcome": "1", "tolerance": null, "required_source_types": ["m"]}',
     '[{"source_type": 5, "source_id": "1"}]', "basis_ref.source_type is a int"),
])
async def test_stored_falsifier_and_basis_pass_their_construction_checks(db, falsifier, basis, readable):
    s = SQLitePredictionStore(db)
    await s.put(pred("a"))
    con = sqlite3.connect(db)
    con.execute("UPDATE predictions SET falsifier = ?, basis = ?", (falsifier, basis))
    con.commit()
    (listed,) = await s.list_by_status()
    if readable is None:
        assert listed.falsifier.expected_outcome == "\u00e9t\u00e9"
        assert listed.basis == (BasisRef("d\u00e9", "\u4e00"),)
    else:
        assert type(listed) is UnreadablePrediction and readable in str(listed.error)
        with pytest.raises(PredictionValidationError, match=readable):
            await s.get("a")
    s.close()



# A listing of many rows costs the collector nothing on its full passes: each record it reads back,
# and each tuple inside one, holds only texts, numbers, times, members and such records, none of
# which can change, so all of them are left out.
@pytest.mark.parametrize("listing", ["list_by_status", "list_due"])
async def test_listed_predictions_stay_out_of_the_collector(db, listing):
    s = SQLitePredictionStore(db)
    prior = CalibratedPrior(0.5, 0.25, CalibrationBasis.CALIBRATED, 3)
    await s.put(pred("a", prior_at_creation=prior, basis=(BasisRef("d", "1"), BasisRef("e", "2"))))
    rows = await (s.list_by_status() if listing == "list_by_status" else s.list_due(T + dt.timedelta(days=2)))
    (p,) = rows
    assert p == pred("a", prior_at_creation=prior, basis=(BasisRef("d", "1"), BasisRef("e", "2")))
    parts = [p, p.falsifier, p.falsifier.required_source_types, p.assumptions, p.basis, *p.basis, p.prior_at_creation]
    assert [gc.is_tracked(x) for x in parts] == [False] * len(parts)
    s.close()


async def test_a_listed_prediction_withdrawn_with_a_text_subclass_is_collected_through_it(db):
    s = SQLitePredictionStore(db)
    await s.put(pred("a"))
    (p,) = await s.list_by_status()
    reason = type("Reason", (str,), {})("gone")
    withdrawn = contracts.stamp_abandoned(p, reason)
    assert not gc.is_tracked(p) and gc.is_tracked(withdrawn)
    reason.held = withdrawn
    gone = weakref.ref(withdrawn)
    del withdrawn, reason
    gc.collect()
    assert gone() is None
    s.close()


F_OK = '{"comparator": "numeric", "expected_outcome": "1", "tolerance": %s, "required_source_types": ["m"]}'


@pytest.mark.parametrize("column, text", [
    ("falsifier", F_OK % "2"), ("falsifier", F_OK % "0.5"), ("falsifier", F_OK % "100000000000000000000"),
    ("falsifier", F_OK % "-3"), ("falsifier", F_OK % "1e2"),
    ("falsifier", '{"comparator": "set", "comparator": "exact", "expected_outcome": "1", "tolerance": null, '
                  '"required_source_types": ["m"], "extra": [1.5]}'),
    ("falsifier", '{"comparator": "exact", "expected_outcome": "1", "tolerance": null, "required_source_types": "mn"}'),
    ("falsifier", '{"comparator": "exact", "expected_outcome": "1", "tolerance": null}'),
    ("falsifier", '["exact", "1", null, ["m"]]'), ("falsifier", '{"comparator": "exact"'),
    ("falsifier", '\ufeff' + F_OK % "null"), ("falsifier", F_OK.replace('"1"', '"\\u0000"') % "null"),
    ("assumptions", '["a", "\\u00e9", "\\ud83d\\ude00"]'), ("assumptions", '[]'), ("assumptions", '{"a": 1}'),
    ("assumptions", '"ab"'), ("assumptions", '[1.5, 2]'),
    ("basis", '[{"source_type": "d", "source_id": "1"}, {"source_type": "e", "source_id": "2", "x": 0.1}]'),
    ("basis", '[{"source_type": "d"}]'), ("basis", '[]'), ("basis", '{"source_type": "d", "source_id": "1"}'),
    ("basis", '[["d", "1"]]'),
    # Lone surrogates, escaped (json.loads reads them into the str) and raw (the column's UTF-8 holds
    # their three-byte form, which the store reads back as the str it was), alone, beside pairs, in
    # member names, in a gated field, and nested past the depth the listing reads itself.
    ("assumptions", '["\\ud800"]'), ("assumptions", '["a\\udc00b", "\\ud83d\\ude00", "\\ude00\\ud83d"]'),
    ("assumptions", '["\\ud800\\ud800", "\\uD83D\\uDE00x"]'), ("basis", '[{"source_type": "d", "source_id": "\\udfff"}]'),
    ("falsifier", F_OK.replace('"1"', '"\\ud800"') % "null"),
    ("falsifier", F_OK.replace('"numeric"', '"numeric", "\\ud800": 1') % "2"),
    ("assumptions", "[" * 250 + '"\\ud800"' + "]" * 250), ("assumptions", "[" * 150 + '"\\ud800"' + "]" * 150),
    ("assumptions", b'["\xed\xa0\x80"]'), ("assumptions", b'["a", "\xed\xb0\x80\\ud800"]'),
    ("basis", b'[{"source_type": "\xed\xa0\x80", "source_id": "1"}]'),
    ("assumptions", b"[" * 250 + b'"\xed\xa0\x80"' + b"]" * 250),
])
async def test_listing_reads_stored_json_as_the_row_codec_does(db, column, text):
    """A listing reads rows through a faster road than `_decode_row`; both must answer alike."""
    s = SQLitePredictionStore(db)
    await s.put(pred("a"))
    con = sqlite3.connect(db)
    con.row_factory = sqlite3.Row
    con.text_factory = lambda raw: raw.decode("utf-8", "surrogatepass")  # as the store reads its columns
    if isinstance(text, bytes):
        con.execute(f"UPDATE predictions SET {column} = CAST(? AS TEXT)", (text,))
    else:
        con.execute(f"UPDATE predictions SET {column} = ?", (text,))
    con.commit()
    want = mod._decode_row(dict(con.execute("SELECT * FROM predictions").fetchone()))
    (listed,) = await s.list_by_status()
    assert type(listed) is type(want)
    if type(want) is UnreadablePrediction:
        assert listed.prediction == want.prediction and str(listed.error) == str(want.error)
    else:
        assert listed == want
        assert type(listed.falsifier.tolerance) is type(want.falsifier.tolerance)
        assert [type(a) for a in listed.assumptions] == [type(a) for a in want.assumptions]
    s.close()


NAIVE_AND_UTC = ["2026-05-01T12:00:00.000001", "2026-05-01T12:00:00+00:00", "2026-04-30T23:00:00",
                 "2026-05-01T12:00:00", "2026-04-01T00:00:00.500000+00:00", "2026-05-01T12:00:00"]


@pytest.mark.parametrize("stamps", [
    NAIVE_AND_UTC,
    NAIVE_AND_UTC[:3] + ["2026-05-01T13:00:00+05:30"] + NAIVE_AND_UTC[3:],  # a form only fromisoformat reads
    ["2026-05-01T12:00:00.000001+00:00", "2026-05-01T12:00:00+00:00", "2026-05-01T11:59:59.999999+00:00"],
    ["2026-05-01T12:00:00Z", "2026-05-01T12:00:00.5", "2026-05-01T11:00:00-00:00", "2026-05-01 10:00",
     "2026-05-01T12:00:00.25+00", "2026-05-01"],
], ids=["naive-and-utc", "other-offset", "utc-microseconds", "other-utc-spellings"])
async def test_listing_orders_by_creation_naive_first_and_ties_in_id_order(db, stamps):
    s = SQLitePredictionStore(db)
    for i in range(len(stamps)):
        await s.put(pred(f"p{i}"))
    con = sqlite3.connect(db)
    for i, text in enumerate(stamps):
        con.execute("UPDATE predictions SET opens_at = ?, horizon_at = ?, created_at = ? WHERE id = ?",
                    (text, text, text, f"p{i}"))
    con.commit()
    want = sorted(range(len(stamps)), key=lambda i: chronological_key(dt.datetime.fromisoformat(stamps[i])))
    listed = await s.list_by_status()
    assert [p.id for p in listed] == [f"p{i}" for i in want]
    assert [p.created_at for p in listed] == [dt.datetime.fromisoformat(stamps[i]) for i in want]
    s.close()


# ---- a listing and the row codec decode every row shape alike ----
#
# A listing reads its rows on a faster road than the row codec (`_decode_row`, the road of get(),
# append_evidence() and abandon()): the JSON and timestamp columns are read on the worker where
# they can be. Each row below is stored in a table without the schema's constraints, so any column
# may hold NULL, an empty text, bytes that are not UTF-8, or a text of any shape; the listing must
# answer for it exactly what the codec answers for the same values (the same record, down to the
# types and key order inside it, or the same unreadable placeholder and message, or the same error).

F_PLAIN = '{"comparator": "exact", "expected_outcome": "up", "tolerance": null, "required_source_types": ["m"]}'
F_FRACTION = '{"comparator": "numeric", "expected_outcome": "1", "tolerance": 0.5, "required_source_types": ["m", "n"]}'
STORED = dict(id="a", tenant="__default__", question="q \u00e9\U0001F600", hypothesis="h", falsifier=F_PLAIN,
              assumptions='["x", "y\\n"]', basis='[{"source_type": "d", "source_id": "1"}]', stated_confidence=0.25,
              opens_at="2026-05-01T12:00:00", horizon_at="2026-05-02T12:00:00", created_at="2026-05-01T12:00:00",
              created_by="ann", origin="simulation", reference_class="rc", hypothesis_set=None,
              prior_at_creation=None, abandoned_reason=None)
PRIOR = '{"stated": 0.5, "calibrated": null, "basis": "calibrated", "n_settled": 3}'


def falsifier_with(**members):
    f = {"comparator": '"exact"', "expected_outcome": '"up"', "tolerance": "null", "required_source_types": '["m"]'}
    f.update(members)
    return "{" + ", ".join(f'"{k}": {v}' for k, v in f.items() if v is not None) + "}"


def deep(n, inner="1"):
    return "[" * n + inner + "]" * n


ROW_SHAPES = [
    *[(f"{c}-null", {c: None}) for c in STORED],
    *[(f"{c}-empty", {c: ""}) for c in STORED],
    *[(f"{c}-not-utf8", {c: b"\xff" + c.encode()}) for c in STORED if c != "stated_confidence"],
    *[(f"{c}-utf8-surrogate", {c: b"\xed\xa0\x80"}) for c in STORED if c != "stated_confidence"],
    ("json-columns-as-bytes", {c: STORED[c].encode() for c in ("falsifier", "assumptions", "basis")}),
    # the falsifier
    *[(f"falsifier-without-{k}", {"falsifier": falsifier_with(**{k: None})})
      for k in ("comparator", "expected_outcome", "tolerance", "required_source_types")],
    ("falsifier-extra-fraction", {"falsifier": falsifier_with(extra="[1.5]")}),
    ("falsifier-duplicate-key", {"falsifier": '{"comparator": "set", ' + F_PLAIN[1:]}),
    *[(f"falsifier-required-{i}", {"falsifier": falsifier_with(required_source_types=v)})
      for i, v in enumerate(['"mn"', '{"m": 1}', "null", "[1, 2]", "[]", '["m", "m"]', "[[]]"])],
    *[(f"falsifier-comparator-{i}", {"falsifier": falsifier_with(comparator=v)})
      for i, v in enumerate(["5", "null", '{"a": 1}', '"numeric"', '"\\u00e9"'])],
    *[(f"falsifier-expected-{i}", {"falsifier": falsifier_with(expected_outcome=v)})
      for i, v in enumerate(['{"b": 1, "a": [true, null]}', str(2 ** 70), "-0", "1e400", "NaN", "Infinity",
                             '"\\ud800"', '"\\u0000"', '"\\ud83d\\ude00"', "18446744073709551615",
                             "-9223372036854775808", "[]", "{}", deep(100), deep(5000)])],
    *[(f"falsifier-tolerance-{i}", {"falsifier": falsifier_with(tolerance=v)})
      for i, v in enumerate(["2", "-3", "100000000000000000000", "1e2", "0.5", "true", '"x"', "-0.0"])],
    *[(f"falsifier-text-{i}", {"falsifier": v}) for i, v in enumerate([
        '["exact", "up", null, ["m"]]', "null", '"s"', "1", F_PLAIN[:-1], F_PLAIN + " x", " \n" + F_PLAIN + "\t",
        "\ufeff" + F_PLAIN, "/* c */" + F_PLAIN, F_PLAIN.replace('"', "'"), F_PLAIN.replace(": ", ":"),
        F_PLAIN + "\x00"])],
    # the assumptions
    *[(f"assumptions-{i}", {"assumptions": v}) for i, v in enumerate([
        "[]", "[1]", "[1.5, 2]", "[true, null]", '[[1, 2], {"b": 1, "a": 2}]', '{"a": 1}', '"ab"', "null", "5",
        '["\\ud800"]', '["\\u0000"]', "[NaN]", "[18446744073709551616]", "[18446744073709551615]",
        "[-9223372036854775808]", ' [ "x" ] ', '["x",]', deep(50, '"x"'), deep(5000), '["x"] ["y"]'])],
    # the basis: no, one and many references, and references of every wrong shape
    *[(f"basis-{i}", {"basis": v}) for i, v in enumerate([
        "[]", '[{"source_type": "d", "source_id": "1"}]',
        "[" + ", ".join(f'{{"source_type": "t{i}", "source_id": "{i}"}}' for i in range(50)) + "]",
        '[{"source_type": "d"}]', '[{"source_id": "1"}]', '[{"source_type": "d", "source_id": "1", "x": 0.5}]',
        '[["d", "1"]]', "[null]", '{"source_type": "d", "source_id": "1"}', '"ab"', "null", "5",
        '[{"source_type": 5, "source_id": "1"}]', '[{"source_type": "d", "source_id": [1]}]',
        '[{"source_type": "d", "source_id": "1"}, {"source_type": "e"}]',
        '[{"source_type": "d", "source_id": "1"}, 7]', '[{"source_type": "d", "source_id": "1", "source_id": "2"}]',
        '[{"source_type": "d", "source_id": ""}]', '[{"source_type": "d", "source_id": 1.5}]',
        '[{"source_type": "d", "source_id": "1"}, {"source_type": "d", "source_id": "1"}]'])],
    # the confidence
    *[(f"confidence-{i}", {"stated_confidence": v}) for i, v in enumerate([1, 0, 1.5, -0.1, "0.5", "abc", 2 ** 62])],
    # the timestamps, one column at a time and all three together
    *[(f"{c}-{i}", {c: v}) for c in ("opens_at", "horizon_at", "created_at") for i, v in enumerate([
        "2026-05-01T12:00:00.000007", "2026-05-01T12:00:00+00:00", "2026-05-01T12:00:00.123456+00:00",
        "2026-05-01T12:00:00+05:30", "2026-05-01T12:00:00-00:00", "2026-05-01T12:00:00Z", "2026-05-01",
        "2026-05-01 12:00:00", "2026-05-01T12:00", "2026-02-29T12:00:00", "2024-02-29T23:59:59",
        "2026-05-01T24:00:00", "2026-05-01T12:00:60", "2026-05-01T12:00:00.5", "junk", "\uff12026-05-01T12:00:00",
        "0001-01-01T00:00:00", "9999-12-31T23:59:59.999999+00:00", "2026-05-01T12:00:00+00:00:00",
        "2026-05-01T12:00:00.000000", "2026-05-01T12:00:00+14:00", "2026-05-01T12:00:00.1234567"])],
    ("stamps-all-aware", {"opens_at": "2026-05-01T12:00:00+00:00", "horizon_at": "2026-05-02T12:00:00+00:00",
                          "created_at": "2026-05-01T12:00:00+00:00"}),
    ("stamps-offsets", {"opens_at": "2026-05-01T12:00:00+05:30", "horizon_at": "2026-05-02T12:00:00-04:00",
                        "created_at": "2026-05-01T12:00:00.5+00:00"}),
    ("horizon-before-opening", {"opens_at": "2026-05-03T12:00:00", "horizon_at": "2026-05-02T12:00:00"}),
    # the labels, the prior and the withdrawal
    *[(f"origin-{i}", {"origin": v}) for i, v in enumerate(["user", "SIMULATION", "bogus", 5])],
    *[(f"prior-{i}", {"prior_at_creation": v}) for i, v in enumerate([
        PRIOR, PRIOR.replace(', "n_settled": 3', ""), PRIOR.replace('"calibrated"}', '"bogus"}'), "null", "[]",
        PRIOR[:-1], PRIOR.replace("null", "0.25").replace("3}", "3.0}"), PRIOR.replace("0.5", "2")])],
    ("withdrawn", {"abandoned_reason": "gone"}),
    ("texts", {"id": "\u00e9" * 300, "tenant": "other", "created_by": "\U0001F600", "hypothesis_set": "hs",
               "reference_class": "\u4e00"}),
    ("everything-set", {"prior_at_creation": PRIOR, "hypothesis_set": "hs", "abandoned_reason": "gone",
                        "basis": '[{"source_type": "d", "source_id": "1"}, {"source_type": "e", "source_id": "2"}]',
                        "assumptions": '["x", 1, null, {"k": [true]}]'}),
]


def stored_text(raw):
    # The store reads every column's bytes as UTF-8, surrogates passed, other malformed bytes replaced.
    try:
        return raw.decode("utf-8", "surrogatepass")
    except UnicodeDecodeError:
        return raw.decode("utf-8", "replace")


def outcome(read):
    try:
        got = read()
    except Exception as e:  # the two roads must refuse alike too
        return ("raised", type(e).__name__, str(e))
    if type(got) is UnreadablePrediction:
        return ("unreadable", repr(got.prediction), type(got.error).__name__, str(got.error))
    return ("read", type(got).__name__, repr(got))


@pytest.fixture(scope="module")
def loose_ledger(tmp_path_factory):
    """A ledger file whose predictions table has the schema's columns and none of its constraints."""
    path = str(tmp_path_factory.mktemp("loose") / "template.db")
    SQLitePredictionStore(path).close()
    con = sqlite3.connect(path)
    con.executescript("CREATE TABLE loose AS SELECT * FROM predictions WHERE 0; DROP TABLE predictions; "
                      "ALTER TABLE loose RENAME TO predictions;")
    con.close()
    return path


@pytest.mark.parametrize("falsifier", [F_PLAIN, F_FRACTION], ids=["plain-falsifier", "fraction-falsifier"])
@pytest.mark.parametrize("changes", [c for _, c in ROW_SHAPES], ids=[name for name, _ in ROW_SHAPES])
async def test_listing_decodes_every_row_shape_as_the_row_codec_does(tmp_path, loose_ledger, falsifier, changes):
    db = str(tmp_path / "ledger.db")
    with open(loose_ledger, "rb") as src, open(db, "wb") as dst:
        dst.write(src.read())
    values = {**STORED, "falsifier": falsifier, **changes}
    con = sqlite3.connect(db)
    con.text_factory = stored_text
    columns = ["namespace", *values]
    con.execute(f"INSERT INTO predictions ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                ["__default__", *values.values()])
    con.commit()
    cursor = con.execute(f"SELECT {', '.join(values)} FROM predictions")
    row = {name: stored_text(v) if type(v) is bytes else v
           for (name, *_), v in zip(cursor.description, cursor.fetchone())}
    con.close()
    want = outcome(lambda: mod._decode_row(row))
    s = SQLitePredictionStore(db)
    try:
        listed = await s.list_by_status()
        got = outcome(lambda: listed[0]) if len(listed) == 1 else ("listed", len(listed))
    except Exception as e:
        got = ("raised", type(e).__name__, str(e))
    s.close()
    assert got == want


DEEP_LISTING = textwrap.dedent("""
    import asyncio, sqlite3, sys
    sys.path.insert(0, sys.argv[1])
    from test_sqlite_store import pred
    from quarlo.runtime.prediction import sqlite as mod
    async def main():
        s = mod.SQLitePredictionStore(sys.argv[2])
        await s.put(pred("a"))
        deep = "[" * 1_000_000 + "]" * 1_000_000
        con = sqlite3.connect(sys.argv[2])
        for column, text in (("assumptions", deep), ("basis", "[" + deep + "]")):
            con.execute(f"UPDATE predictions SET assumptions = '[]', basis = '[]', {column} = ?", (text,))
            con.commit()
            (listed,) = await s.list_by_status()
            print(type(listed).__name__, str(listed.error).split(": ")[1])
    asyncio.run(main())
""")


def test_listing_a_row_nested_a_million_deep_answers_it_unreadable(tmp_path):
    """The listing's worker reads stored JSON in C++; a column nested a million arrays deep must not
    exhaust its stack, and is refused as json.loads refuses it."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    out = subprocess.run([sys.executable, "-c", DEEP_LISTING, str(pathlib.Path(__file__).parent),
                          str(tmp_path / "ledger.db")], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["UnreadablePrediction RecursionError"] * 2


async def test_a_guard_that_blocks_holds_up_no_other_store(tmp_path):
    """The caller's guard runs inside abandon()'s transaction, on a thread for user code: guards that
    block (more of them than the package has store workers) leave every other store free."""
    import threading
    from quarlo.memory.backend.sqlite import SQLiteBackend
    from quarlo.memory.record import MemoryRecord, MemoryType

    release, lock = threading.Event(), threading.Lock()
    started, everyone = [0], threading.Event()
    count = 24

    def blocking(p, ledger):
        with lock:
            started[0] += 1
            if started[0] == count:
                everyone.set()
        release.wait(20)

    stores = [SQLitePredictionStore(str(tmp_path / f"l{i}.db")) for i in range(count)]
    for s in stores:
        await s.put(pred())
    calls = [asyncio.ensure_future(s.abandon("a", reason="r", guard=blocking)) for s in stores]
    memory = SQLiteBackend(str(tmp_path / "memory.db"))
    now = dt.datetime.now()
    try:
        assert await asyncio.to_thread(everyone.wait, 20), f"only {started[0]} of {count} guards started"
        record = MemoryRecord(id="r", content="c", tenant="t", created_at=now, updated_at=now,
                              memory_type=MemoryType.FACT, version=1, metadata={})
        await asyncio.wait_for(memory.put(record), 20)
    finally:
        release.set()
        out = await asyncio.gather(*calls)
        memory.close()
        for s in stores:
            s.close()
    assert [o.abandoned_reason for o in out] == ["r"] * count


@pytest.mark.parametrize("count", [5, 3000])  # a few rows, and enough to be ordered away from the loop
async def test_a_large_listing_orders_as_the_in_memory_store_does(db, count):
    # Creation stamps from a few values (ties kept in the order the rows are read), a naive and an
    # aware ledger, and unreadable rows among them.
    from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore

    for tz in (None, UTC):
        s, memory = SQLitePredictionStore(db if tz is None else db + "-aware"), InMemoryPredictionStore()
        base = T.replace(tzinfo=tz)
        made = []
        for i in range(count):
            stamp = base - dt.timedelta(minutes=(i * 7) % 13)
            made.append(pred("p%d" % i, created_at=stamp, opens_at=stamp, horizon_at=base + dt.timedelta(1)))
            await s.put(made[-1])
        for p in sorted(made, key=lambda p: p.id):  # the database reads its rows in the order of their key
            await memory.put(p)
        con = sqlite3.connect(db if tz is None else db + "-aware")
        con.execute("UPDATE predictions SET falsifier = '{not json' WHERE id IN ('p1', 'p3')")
        con.commit()
        con.close()
        listed = await s.list_by_status()
        readable = [p for p in listed if type(p) is not UnreadablePrediction]
        broken = [p.prediction.id for p in listed if type(p) is UnreadablePrediction]
        assert broken == ["p1", "p3"] and len(listed) == count
        want = [p.id for p in await memory.list_by_status() if p.id not in ("p1", "p3")]
        assert [p.id for p in readable] == want
        def ids(rows):
            return [p.prediction.id if type(p) is UnreadablePrediction else p.id for p in rows]

        assert ids(await s.list_by_status(limit=3)) == ids(listed)[:3]
