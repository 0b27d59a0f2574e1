"""The store protocol, run against every store (the `store` fixture: in memory and SQLite)."""
import asyncio
import datetime as dt

import pytest

from quarlo.runtime.prediction import (
    BasisRef, Evidence, EvidenceGrade, Falsifier, Prediction, PredictionStatus, UnreadablePrediction)
from quarlo.runtime.prediction.errors import PredictionNotFoundError, PredictionValidationError
from quarlo.runtime.prediction.tenancy import resolve_tenant

T = dt.datetime(2026, 5, 1, 12)
F = Falsifier("exact", "up", None, ("m",))


def pred(pid, created=T, horizon=None, abandoned=None, tenant="__default__"):
    horizon = horizon or created + dt.timedelta(hours=1)
    opens = created if created.tzinfo == horizon.tzinfo else horizon - dt.timedelta(hours=1)
    return Prediction(pid, tenant, "q", "h", F, ("a",), (BasisRef("d", "1"),), None, opens, horizon,
                      opens, "ann", "user", abandoned_reason=abandoned)


def ev(op, grade=EvidenceGrade.CONFIRMED, content="up"):
    return Evidence(99, grade, "obs", "m", "", content, T, T, 1.0, op)


def allow(prediction, ledger):
    return None


async def test_empty_namespace(store):
    assert await store.namespaces() == []
    assert await store.get("x", tenant="t") is None
    assert await store.list_by_status(tenant="t") == []
    assert await store.list_due(T, tenant="t") == []
    assert await store.list_evidence("x", tenant="t") == []
    assert await store.namespaces() == []


async def test_put_replaces_and_keeps_evidence(store):
    await store.put(pred("a"))
    await store.append_evidence("a", ev("o1"))
    second = pred("a", created=T + dt.timedelta(minutes=1))
    await store.put(second)
    assert await store.get("a") == second
    assert [e.seq for e in await store.list_evidence("a")] == [1]
    assert store.durable in (True, False) and store.supports_calibration_persistence is False


async def test_seq_is_per_namespace_and_replays_answer_the_first_row(store):
    for pid in "ab":
        await store.put(pred(pid))
        await store.put(pred(pid), tenant="other")
    assert await store.append_evidence("a", ev("o1")) == 1
    assert await store.append_evidence("b", ev("o1")) == 2
    assert await store.append_evidence("a", ev("o2")) == 3
    assert await store.append_evidence("a", ev("o1", EvidenceGrade.OBSERVED, "down")) == 1
    assert await store.append_evidence("a", ev("o9"), tenant="other") == 1
    rows = await store.list_evidence("a")
    assert [(r.seq, r.operation_id, r.grade, r.content) for r in rows] == [
        (1, "o1", EvidenceGrade.CONFIRMED, "up"), (3, "o2", EvidenceGrade.CONFIRMED, "up")]
    assert [r.seq for r in await store.list_evidence("a", after_seq=1)] == [3]
    assert [r.seq for r in await store.list_evidence("a", after_seq=0, limit=1)] == [1]
    assert await store.list_evidence("a", limit=0) == []
    assert await store.list_evidence("a", after_seq=3) == []
    assert await store.namespaces() == ["__default__", "other"]


@pytest.mark.parametrize("limit", [-1, True, 1.0])
async def test_bad_limits(store, limit):
    with pytest.raises(PredictionValidationError):
        await store.list_evidence(7, limit=limit)  # the limit is reported before the id
    with pytest.raises(PredictionValidationError):
        await store.list_by_status(limit=limit, tenant="nothing")
    with pytest.raises(PredictionValidationError):
        await store.list_due(T, limit=limit)


async def test_ids_and_arguments_are_checked(store):
    for op in (store.get, store.list_evidence):
        with pytest.raises(PredictionValidationError, match=r"^get\(\) id is a int|^list_evidence\(\) id is a int"):
            await op(12)
    with pytest.raises(PredictionValidationError):
        await store.list_evidence("a", after_seq="1")
    with pytest.raises(PredictionValidationError):
        await store.list_by_status("closed")
    with pytest.raises(PredictionValidationError):
        await store.list_due("2026-01-01")
    with pytest.raises(PredictionNotFoundError, match=r"^no prediction '' in this namespace$"):
        await store.append_evidence("", ev("o"))
    with pytest.raises(PredictionValidationError, match="is not a namespace"):
        await store.put(pred("a"), tenant=1)
    with pytest.raises(ValueError, match="reserved"):
        await store.get("a", tenant="__default__")
    assert await store.namespaces() == []


async def test_abandon(store):
    await store.put(pred("a"))
    await store.append_evidence("a", ev("o1"))
    seen = []

    def refuse(prediction, ledger):
        seen.append((prediction.id, [e.seq for e in ledger]))
        raise RuntimeError("no")

    with pytest.raises(RuntimeError, match="no"):
        await store.abandon("a", reason="r", guard=refuse)
    assert seen == [("a", [1])]
    assert (await store.get("a")).abandoned_reason is None
    with pytest.raises(PredictionValidationError):
        await store.abandon("a", reason="  ", guard=allow)
    assert (await store.get("a")).abandoned_reason is None
    done = await store.abandon("a", reason="moot", guard=allow)
    assert done.abandoned_reason == "moot" and (await store.get("a")).abandoned_reason == "moot"
    assert (await store.abandon("a", reason="again", guard=allow)).abandoned_reason == "again"
    with pytest.raises(PredictionValidationError, match="^prediction was abandoned; evidence cannot be appended$"):
        await store.append_evidence("a", ev("o1"))  # a replay too
    with pytest.raises(PredictionNotFoundError):
        await store.abandon("zz", reason="r", guard=refuse)
    assert len(seen) == 1


async def test_listings(store):
    aware = T.replace(tzinfo=dt.timezone.utc)
    rows = [pred("late", T + dt.timedelta(hours=1)), pred("early", T), pred("gone", T, abandoned="x"),
            pred("aware", aware)]
    for p in rows:
        await store.put(p)
    ids = lambda listed: [p.id for p in listed]  # noqa: E731
    assert ids(await store.list_by_status()) == ["early", "gone", "late", "aware"]
    assert ids(await store.list_by_status("abandoned")) == ["gone"]
    for status in (PredictionStatus.PENDING, "settled", PredictionStatus.OVERDUE):
        assert ids(await store.list_by_status(status)) == ["early", "late", "aware"]
    assert ids(await store.list_by_status(limit=2)) == ["early", "gone"]
    due = await store.list_due(T + dt.timedelta(hours=1))
    assert type(due[0]) is UnreadablePrediction and due[0].prediction.id == "aware"
    assert ids(due[1:]) == ["early"]
    assert ids((await store.list_due(T + dt.timedelta(hours=2)))[1:]) == ["early", "late"]
    assert len(await store.list_due(T + dt.timedelta(hours=2), limit=1)) == 1


async def test_tenants_never_cross(store):
    for tenant in ("t1", "t2"):
        for pid in ("same", "other"):
            await store.put(pred(pid, tenant=tenant), tenant=tenant)
    await store.append_evidence("same", ev("o"), tenant="t1")
    await store.abandon("other", reason="r", guard=allow, tenant="t1")
    assert (await store.get("other", tenant="t2")).abandoned_reason is None
    assert await store.list_evidence("same", tenant="t2") == []
    assert await store.append_evidence("same", ev("o"), tenant="t2") == 1
    assert len(await store.list_by_status("abandoned", tenant="t2")) == 0
    assert await store.get("same") is None
    with pytest.raises(PredictionNotFoundError):
        await store.append_evidence("same", ev("o"), tenant="t3")
    assert await store.namespaces() == ["t1", "t2"]
    # the record's own tenant field is not consulted
    await store.put(pred("x", tenant="t2"), tenant="t1")
    assert await store.get("x", tenant="t2") is None


async def test_concurrent_appends_never_repeat_or_skip_a_seq(store):
    await store.put(pred("a"))
    await store.put(pred("b"))
    calls = [store.append_evidence(pid, ev(f"o{i % 40}")) for i in range(200) for pid in "ab"]
    seqs = await asyncio.gather(*calls)
    rows = await store.list_evidence("a") + await store.list_evidence("b")
    assert sorted(r.seq for r in rows) == list(range(1, 81))
    by_op = {(pid, f"o{i}"): None for pid in "ab" for i in range(40)}
    for (pid, op), seq in zip(((pid, f"o{i % 40}") for i in range(200) for pid in "ab"), seqs):
        if by_op[(pid, op)] is None:
            by_op[(pid, op)] = seq
        assert by_op[(pid, op)] == seq


def test_resolve_tenant():
    assert resolve_tenant(None) == "__default__" and resolve_tenant("") == "" and resolve_tenant("a\0") == "a\0"
    with pytest.raises(PredictionValidationError) as info:
        resolve_tenant(1)
    assert str(info.value) == (
        "tenant=1 is not a namespace: tenant must be a string or None, got int. It becomes a bucket key in the "
        "in-memory store and a TEXT column in the durable one, so a value that is not a string either collides with "
        "an unrelated key (`1` and `True` are one key, `0` and `False` are another) or is rewritten by TEXT affinity")
    assert isinstance(info.value.__cause__, TypeError)
    with pytest.raises(ValueError, match="reserved"):
        resolve_tenant("__default__")
    with pytest.raises(PredictionValidationError, match="^tenant is a str the durable store cannot hold"):
        resolve_tenant("a\ud800")

    class Sub(str):
        pass

    assert resolve_tenant(Sub("x")) == "x"


async def test_due_includes_every_horizon_tied_at_the_bound(store):
    bound = T + dt.timedelta(hours=3)
    created = [T + dt.timedelta(minutes=m) for m in (30, 10, 20)]
    for i, c in enumerate(created):
        await store.put(pred(f"tie{i}", created=c, horizon=bound))
    await store.put(pred("before", created=T, horizon=bound - dt.timedelta(microseconds=1)))
    await store.put(pred("after", created=T, horizon=bound + dt.timedelta(microseconds=1)))
    await store.put(pred("other", created=T, horizon=bound, tenant="t2"), tenant="t2")
    due = await store.list_due(bound)
    assert [p.id for p in due][0] == "before"
    assert sorted(p.id for p in due[1:]) == ["tie0", "tie1", "tie2"]
    assert all(p.horizon_at == bound for p in due[1:])
    assert [p.id for p in await store.list_due(bound, tenant="t2")] == ["other"]
