import asyncio
import datetime as dt
import inspect
import re

import pytest

from ledger_fixtures import T0, Clock, make_plan
from quarlo.runtime.prediction import (
    CalibrationBasis, ComparisonOutcome, EvidenceGrade, PredictionErrorKind, PredictionStatus, PredictionView,
    UnreadablePrediction, Verdict)
from quarlo.runtime.prediction.comparators import builtin_comparators
from quarlo.runtime.prediction.errors import (
    PredictionComparatorError, PredictionDerivationError, PredictionNotFoundError, PredictionStoreError,
    PredictionValidationError)
from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
from quarlo.runtime.prediction.runtime import _NON_DURABLE_MAX_HORIZON, PredictionRuntime


def rt_on(store=None, clock=None, **kw):
    return PredictionRuntime(store or InMemoryPredictionStore(), builtin_comparators(), clock=clock or Clock(), **kw)


@pytest.mark.parametrize("value,message", [
    (0, "due_default_limit is 0: a queue bounded at fewer than one row can never be cleared. Pass None for unbounded"),
    (True, "due_default_limit is a bool (True), not an int or None"),
    (5.0, "due_default_limit is a float (5.0), not an int or None")])
def test_due_default_limit_is_checked(value, message):
    with pytest.raises(PredictionValidationError) as info:
        rt_on(due_default_limit=value)
    assert str(info.value) == message
    assert rt_on(due_default_limit=1)._due_default_limit == 1


async def test_predict_answers_a_pending_view(runtime, clock):
    view = await runtime.predict(make_plan(stated_confidence=0.7))
    p = view.prediction
    assert re.fullmatch(r"pr_[0-9a-f]{12}", p.id) and p.tenant == "__default__"
    assert p.created_at == p.opens_at == T0 and p.stated_confidence == 0.7
    assert (view.status, view.verdict, view.error, view.error_kind, view.calibration_basis) == (
        PredictionStatus.PENDING, Verdict.UNKNOWN, None, PredictionErrorKind.UNKNOWN, CalibrationBasis.NO_MAP)
    assert (view.evidence_count, view.highest_grade, view.self_observed, view.settled_at, view.metadata) == (
        0, EvidenceGrade.UNKNOWN, False, None, {})
    clock.advance(hours=7)
    assert (await runtime.get(p.id)).status is PredictionStatus.OVERDUE


async def test_plan_refusals():
    rt = rt_on()
    with pytest.raises(PredictionValidationError, match="^spec 8.2 refuses comparator 'semantic'"):
        await rt.predict(make_plan("semantic", horizon=T0.replace(tzinfo=dt.timezone.utc)))
    with pytest.raises(PredictionValidationError, match="^no comparator named 'fuzzy'"):
        await rt.predict(make_plan("fuzzy"))
    with pytest.raises(PredictionValidationError, match="clock\\(\\) is naive, plan.horizon_at is aware"):
        await rt.predict(make_plan(horizon=T0.replace(tzinfo=dt.timezone.utc)))
    with pytest.raises(PredictionValidationError, match="prediction.basis is empty"):
        await rt.predict(make_plan(basis=()))
    with pytest.raises(PredictionValidationError, match="is not after created_at"):
        await rt.predict(make_plan(horizon=T0 - dt.timedelta(days=3), opens_at=T0 - dt.timedelta(days=4)))
    assert await rt.predict(make_plan(horizon=T0 + _NON_DURABLE_MAX_HORIZON))
    with pytest.raises(PredictionValidationError) as info:
        await rt.predict(make_plan(horizon=T0 + _NON_DURABLE_MAX_HORIZON + dt.timedelta(microseconds=1)))
    assert str(info.value) == ("store is not durable: a horizon beyond 1 day, 0:00:00 would be lost on restart, which "
                               "is indistinguishable from 'nothing is due'")
    assert len(await rt._store.list_by_status()) == 1


async def test_settle_and_evidence_routes(runtime, clock):
    pid = (await runtime.predict(make_plan())).prediction.id
    clock.advance(hours=1)
    view = await runtime.settle(pid, actual="up", observer="ann", operation_id="e1")
    assert (view.status, view.verdict, view.settled_at, view.self_observed) == (
        PredictionStatus.SETTLED, Verdict.CORRECT, T0 + dt.timedelta(hours=1), True)
    row = (await runtime.evidence(pid))[0]
    assert (row.grade, row.confidence, row.source_type, row.source_id, row.error_kind, row.event_at) == (
        EvidenceGrade.CONFIRMED, 1.0, "application", "", PredictionErrorKind.UNKNOWN, row.observed_at)
    again = await runtime.settle(pid, actual="down", observer="bob", operation_id="e1")
    assert again.evidence_count == 1 and again.verdict is Verdict.CORRECT
    with pytest.raises(PredictionValidationError) as info:
        await runtime.observe(pid, actual="up", observer="ann", operation_id="e1")
    assert "already carries grade 'confirmed'; this call stamps 'observed'" in str(info.value)
    view = await runtime.infer(pid, actual="x", observer="m", operation_id="e2")
    last = (await runtime.evidence(pid, after_seq=1))[0]
    assert (last.grade, last.confidence, last.source_type) == (EvidenceGrade.INFERRED, 0.5, "model")
    with pytest.raises(PredictionValidationError, match="is later than evidence.observed_at"):
        await runtime.settle(pid, actual="x", observer="o", operation_id="e3", event_at=clock.now + dt.timedelta(1))
    with pytest.raises(PredictionNotFoundError, match="^no prediction 'nope' in this namespace$"):
        await runtime.settle("nope", actual="x", observer="o", operation_id="e4")
    with pytest.raises(PredictionNotFoundError):
        await runtime.evidence("nope")


async def test_abandon(runtime, clock):
    settled = (await runtime.predict(make_plan())).prediction.id
    await runtime.observe(settled, actual="up", observer="o", operation_id="1")
    with pytest.raises(PredictionValidationError, match="^cannot abandon a prediction that has already settled"):
        await runtime.abandon(settled, reason="changed my mind")
    assert (await runtime.get(settled)).status is PredictionStatus.SETTLED
    open_id = (await runtime.predict(make_plan())).prediction.id
    reads = clock.reads
    with pytest.raises(PredictionValidationError):
        await runtime.abandon(open_id, reason="   ")
    assert clock.reads == reads
    clock.advance(hours=8)
    assert [v.prediction.id for v in await runtime.due(before=clock.now)] == [open_id]
    view = await runtime.abandon(open_id, reason="moot")
    assert view.status is PredictionStatus.ABANDONED and view.settled_at is None
    assert await runtime.due(before=clock.now) == []
    with pytest.raises(PredictionValidationError, match="^prediction was abandoned; evidence cannot be appended$"):
        await runtime.settle(open_id, actual="up", observer="o", operation_id="2", confidence=7.0)


async def test_listings_and_placeholders(runtime, clock):
    ids = [(await runtime.predict(make_plan())).prediction.id for _ in range(3)]
    await runtime.settle(ids[0], actual="up", observer="o", operation_id="1")
    # a prediction whose comparator is not registered cannot be derived: listed as a placeholder
    bad = runtime._store
    record = (await bad.get(ids[2])).__copy__()
    from quarlo.runtime.prediction import Falsifier, Prediction
    broken = Prediction(**{**{f: getattr(record, f) for f in Prediction.__match_args__},
                           "id": "broken", "falsifier": Falsifier("gone", "up", None, ("application",))})
    await bad.put(broken)
    clock.advance(hours=7)
    listed = await runtime.list()
    assert type(listed[0]) is UnreadablePrediction and listed[0].prediction.id == "broken"
    assert isinstance(listed[0].error, PredictionValidationError)
    assert [v.prediction.id for v in await runtime.list(status="settled")] == ["broken", ids[0]]
    settled = await runtime.list(status=PredictionStatus.SETTLED)
    assert [type(r).__name__ for r in settled] == ["UnreadablePrediction", "PredictionView"]
    assert len(await runtime.list(status="overdue", limit=2)) == 2
    due = await runtime.due(before=clock.now, limit=1)
    assert len(due) == 1 and type(due[0]) is UnreadablePrediction
    assert len(await runtime.due(before=clock.now)) == 3  # two overdue views and the placeholder
    assert await runtime.due(before=clock.now, limit=0) == []
    with pytest.raises(PredictionValidationError):
        await runtime.list(status="closed")
    with pytest.raises(PredictionValidationError, match="^no comparator named 'gone'"):
        await runtime.get("broken")
    bounded = PredictionRuntime(runtime._store, runtime._comparators, clock=clock, due_default_limit=1)
    assert len(await bounded.due(before=clock.now)) == 1


async def test_derivation_errors_are_wrapped(clock):
    rt = rt_on(clock=clock)
    pid = (await rt.predict(make_plan())).prediction.id
    aware = PredictionRuntime(rt._store, rt._comparators, clock=lambda: T0.replace(tzinfo=dt.timezone.utc))
    with pytest.raises(PredictionDerivationError) as info:
        await aware.get(pid)
    assert str(info.value).startswith(f"prediction '{pid}' cannot be derived: TypeError: ")
    assert isinstance(info.value.__cause__, TypeError)

    class Boom:
        name = "exact"

        def decide(self, *args):
            raise ZeroDivisionError("nope")

    reg = builtin_comparators().__class__()
    reg.register(Boom())
    boom = PredictionRuntime(rt._store, reg, clock=clock)
    with pytest.raises(PredictionComparatorError, match=r"^comparator 'exact' \(Boom\) raised ZeroDivisionError: "):
        await boom.settle(pid, actual="up", observer="o", operation_id="1")


async def test_a_store_that_cannot_show_its_row_is_refused(clock):
    class Capped(InMemoryPredictionStore):
        async def list_evidence(self, id, *, after_seq=None, limit=None, tenant=None):
            rows = await super().list_evidence(id, tenant=tenant)
            rows = rows[:limit] if limit is not None else rows
            return [r for r in rows if after_seq is None or r.seq > after_seq]

    rt = rt_on(Capped(), clock)
    a = (await rt.predict(make_plan())).prediction.id
    await rt.settle(a, actual="up", observer="o", operation_id="1")
    with pytest.raises(PredictionStoreError) as info:
        await rt.settle(a, actual="up", observer="o", operation_id="2")
    assert str(info.value).startswith(
        f"store Capped returned seq 2 for evidence on prediction '{a}', then answered list_evidence(after_seq=1, "
        "limit=1) with []. Both answers")


async def test_tenants_never_cross(store, clock):
    rt = PredictionRuntime(store, builtin_comparators(), clock=clock)
    a = (await rt.predict(make_plan(), tenant="t1")).prediction
    assert a.tenant == "t1"
    with pytest.raises(PredictionNotFoundError):
        await rt.get(a.id, tenant="t2")
    with pytest.raises(PredictionNotFoundError):
        await rt.settle(a.id, actual="up", observer="o", operation_id="1", tenant="t2")
    with pytest.raises(PredictionNotFoundError):
        await rt.abandon(a.id, reason="r", tenant="t2")
    assert await rt.list(tenant="t2") == [] and await rt.list() == []
    assert [v.prediction.id for v in await rt.list(tenant="t1")] == [a.id]


async def test_concurrent_settles_with_one_operation_id_write_one_row(runtime):
    pid = (await runtime.predict(make_plan())).prediction.id
    views = await asyncio.gather(*(runtime.settle(pid, actual="up", observer="o", operation_id="same")
                                   for _ in range(20)))
    assert {v.evidence_count for v in views} == {1}


def test_signatures():
    sig = inspect.signature(PredictionRuntime.settle)
    assert list(sig.parameters) == ["self", "id", "actual", "observer", "operation_id", "event_at", "confidence",
                                    "source_type", "source_id", "error_kind", "tenant"]
    assert "error_kind" not in inspect.signature(PredictionRuntime.infer).parameters
    assert inspect.iscoroutinefunction(PredictionRuntime.due)
    assert isinstance(ComparisonOutcome(Verdict.UNKNOWN), ComparisonOutcome) and PredictionView


async def test_evidence_recorded_after_the_horizon_settles_nothing_and_the_view_says_why(runtime, clock):
    view = await runtime.predict(make_plan())
    clock.advance(hours=7)  # past the horizon: settle's default event_at, now, lies outside the window
    late = await runtime.settle(view.prediction.id, actual="x", observer="ops", operation_id="late")
    assert (late.status, late.evidence_count, late.unusable_evidence_count) == (PredictionStatus.OVERDUE, 1, 1)
    doc = PredictionView.unusable_evidence_count.__doc__
    assert "after horizon_at" in doc and "source type is not a required one" in doc
