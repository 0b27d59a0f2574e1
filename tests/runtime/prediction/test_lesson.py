import asyncio
import datetime as dt
import logging

import pytest

from report_rows import T, unreadable, view
from quarlo.runtime.prediction import (
    ContradictionEvidence, ContradictionSource, ContradictionVerdict, EvidenceGrade, LessonStatus,
    PredictionErrorKind as K, PredictionStatus as S, Verdict)
from quarlo.runtime.prediction import lesson as L
from quarlo.runtime.prediction.errors import PredictionValidationError

WH = K.WRONG_HYPOTHESIS


def evidence(verdict=ContradictionVerdict.PASSED, sources=(), unevaluated=()):
    return ContradictionEvidence(verdict, tuple(sources), tuple(unevaluated))


class Checker:
    def __init__(self, answer=None, raises=None, delay=False):
        self.answer = evidence() if answer is None else answer
        self.raises, self.delay, self.calls = raises, delay, []

    async def check(self, candidate, *, tenant=None):
        self.calls.append((candidate, tenant))
        if self.delay:
            await asyncio.sleep(10)
        if self.raises:
            raise self.raises
        return self.answer


class Sink:
    def __init__(self, answer="mem-1", raises=None):
        self.answer, self.raises, self.calls = answer, raises, []

    def record(self, lesson, category, tenant, *, derived_from=None, source_reliability=None):
        self.calls.append((lesson, category, tenant, derived_from, source_reliability))
        if self.raises:
            raise self.raises
        return self.answer


def error_views(*ids, kind=WH):
    return [view(pid, kind=kind, rclass=f"c{i}") for i, pid in enumerate(ids)]


@pytest.mark.parametrize("name,value,message", [
    ("n", True, "n is a bool (True), not an int"), ("n", 2.0, "n is a float (2.0), not an int"),
    ("n", None, "n is a NoneType (None), not an int"), ("n", -1, "n is -1: a count cannot be negative")])
def test_require_count(name, value, message):
    with pytest.raises(PredictionValidationError) as info:
        L._require_count(name, value)
    assert str(info.value) == message
    L._require_count("n", 0)


@pytest.mark.parametrize("value,tail", [
    (float("nan"), " nan is not finite"), (float("inf"), " inf is not finite"), (1.5, " is 1.5: outside"),
    (-0.5, " is -0.5: outside"), (False, " is a bool (False), not a number"), ("0.5", " is a str ('0.5'), not")])
def test_require_probability(value, tail):
    with pytest.raises(PredictionValidationError) as info:
        L._require_probability("p", value)
    assert str(info.value).startswith("p" + tail)
    for ok in (0, 1, 0.0, 0.1, 1.0):
        L._require_probability("p", ok)


@pytest.mark.parametrize("args,start", [
    (("", None, L.LessonSubject.ERROR, WH), "lesson is '': a lesson with no text"),
    ((None, None, L.LessonSubject.ERROR, WH), "lesson is None:"),
    (("x", 7, L.LessonSubject.ERROR, WH), "tenant is a int (7), not a namespace name or None"),
    (("x", None, "error", WH), "subject is a str ('error'), not a LessonSubject"),
    (("x", None, L.LessonSubject.ERROR, None), "error_kind is None: an ERROR lesson"),
    (("x", None, L.LessonSubject.ERROR, "other"), "error_kind is 'other': an ERROR lesson"),
    (("x", None, L.LessonSubject.SUCCESS, K.OTHER),
     "error_kind is <PredictionErrorKind.OTHER: 'other'> on a SUCCESS lesson"),
    (("", None, "error", WH), "lesson is ''")])
def test_candidate_validation(args, start):
    with pytest.raises(PredictionValidationError) as info:
        L.LessonCandidate(*args)
    assert str(info.value).startswith(start)


def test_candidate_accepts():
    assert L.LessonCandidate("  ", None, L.LessonSubject.SUCCESS).tenant is None
    assert L.LessonCandidate("x", "", L.LessonSubject.ERROR, K.OTHER).error_kind is K.OTHER
    with pytest.raises(ValueError, match="reserved"):
        L.LessonCandidate("x", "__default__", L.LessonSubject.SUCCESS)
    with pytest.raises(PredictionValidationError):
        L.LessonCandidate("x", "a\ud800", L.LessonSubject.SUCCESS)


@pytest.mark.parametrize("kwargs,start", [
    (dict(promoted=True, reason="promoted"), "reason is a str ('promoted'), not a LessonGateReason"),
    (dict(promoted=True, reason=L.LessonPromotionReason.PROMOTED), "reason is a LessonPromotionReason"),
    (dict(promoted=1, reason=L.LessonGateReason.PROMOTED), "promoted is a int (1), not a bool"),
    (dict(promoted=False, reason=L.LessonGateReason.NO_SETTLED_SUPPORT, supporting_ids="ab"), "supporting_ids is 'ab'"),
    (dict(promoted=True, reason=L.LessonGateReason.NO_SETTLED_SUPPORT),
     "promoted with reason 'no_settled_support': a promotion has exactly one reason"),
    (dict(promoted=True, reason=L.LessonGateReason.PROMOTED, lesson_id="", supporting_ids=("a",),
          source_reliability=0.1), "lesson_id is '' on a promoted result"),
    (dict(promoted=True, reason=L.LessonGateReason.PROMOTED, lesson_id="m"), "supporting_ids is empty on a promoted"),
    (dict(promoted=True, reason=L.LessonGateReason.PROMOTED, lesson_id="m", supporting_ids=("a",)),
     "source_reliability is a NoneType (None), not a number"),
    (dict(promoted=False, reason=L.LessonGateReason.PROMOTED), "reason is 'promoted' on a result that did not"),
    (dict(promoted=False, reason=L.LessonGateReason.NO_SETTLED_SUPPORT, source_reliability=0.0),
     "source_reliability is 0.0 on a refusal"),
    (dict(promoted=False, reason=L.LessonGateReason.NO_SETTLED_SUPPORT, independent_support=-1),
     "independent_support is -1"),
    (dict(promoted=False, reason=L.LessonGateReason.NO_SETTLED_SUPPORT, contradiction=ContradictionVerdict.OPPOSED),
     "contradiction is a ContradictionVerdict"),
    (dict(promoted=False, reason=L.LessonGateReason.CONTRADICTS_VALIDATED_LESSON),
     "refused as 'contradicts_validated_lesson' on no evidence: only a VALIDATED"),
])
def test_gate_result_validation(kwargs, start):
    with pytest.raises(PredictionValidationError) as info:
        L.LessonGateResult(**kwargs)
    assert str(info.value).startswith(start)


def test_gate_result_accepts_and_hashes():
    ok = L.LessonGateResult(True, L.LessonGateReason.PROMOTED, ("a",), " ", 1.0)
    assert hash(ok) == hash(L.LessonGateResult(True, L.LessonGateReason.PROMOTED, ("a",), " ", 1.0))
    L.LessonGateResult(False, L.LessonGateReason.NO_SETTLED_SUPPORT)


@pytest.mark.parametrize("rows,expected", [
    ([], 0), ([("h", "A")], 1), ([("s", "A"), ("s", "B")], 1), ([(None, "A"), (None, "A")], 1),
    ([(None, None), (None, None)], 1), ([(None, "A"), (None, None)], 2), ([("s", "A"), ("s", "B"), (None, "A")], 2),
    ([(None, "A"), ("s", "A"), ("s", "B")], 2), ([(None, "A"), (None, "B"), (None, "A")], 2)])
def test_independent_support(rows, expected):
    views = [view(f"p{i}", hset=h, rclass=c) for i, (h, c) in enumerate(rows)]
    assert L._independent_support(views) == expected
    assert L._independent_support(views + views) == expected
    same = view("s", rclass="X")
    assert L._independent_support([same, view("q", hset="s", rclass="Y")]) == 2
    assert L._independence_group(same) == (True, "s")


def gate(min_support=2, answer=None, sink=None):
    return L.LessonGate(sink or Sink(), Checker(answer), min_support=min_support)


def test_gate_construction(caplog):
    for bad, tail in ((True, "a bool (True), not an int"), (2.0, "a float (2.0), not an int"),
                      ("2", "a str ('2'), not an int"), (0, "0: a quorum of fewer"), (-1, "-1: a quorum of fewer")):
        with pytest.raises(PredictionValidationError, match="^min_support is " + tail.replace("(", r"\(").replace(")", r"\)")):
            gate(bad)
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.prediction.lesson"):
        gate(1)
        gate(2)

        class Big(int):
            pass

        assert type(gate(Big(3))._min_support) is int
    assert [r.getMessage() for r in caplog.records] == [
        "LessonGate built with min_support=1 (spec 8.3 layer 2 says 2): the anti-poisoning quorum is disabled — a "
        "single settled prediction can now promote a lesson"]


async def test_gate_refusals_and_counts():
    cand = L.LessonCandidate("x", "t1", L.LessonSubject.ERROR, WH)
    g = gate()
    r = await g.evaluate(cand, [])
    assert (r.reason, r.supporting_ids, r.independent_support, r.foreign_tenant_views) == (
        L.LessonGateReason.NO_SETTLED_SUPPORT, (), 0, 0)
    r = await g.evaluate(cand, error_views("a", "b") + [unreadable("u", tenant="t1")])
    assert r.foreign_tenant_views == 2 and r.unreadable_views == 1
    inferred = [view("a", tenant="t1", kind=WH, grade=EvidenceGrade.INFERRED)]
    assert (await g.evaluate(cand, inferred)).reason is L.LessonGateReason.NO_SETTLED_SUPPORT
    other = L.LessonCandidate("x", None, L.LessonSubject.ERROR, K.OTHER)
    assert (await g.evaluate(other, [])).reason is L.LessonGateReason.NO_SETTLED_SUPPORT
    assert (await g.evaluate(other, error_views("a"))).reason is L.LessonGateReason.ERROR_KIND_UNCLASSIFIED
    few = await g.evaluate(L.LessonCandidate("x", None, L.LessonSubject.ERROR, WH), error_views("a", kind=K.OTHER))
    assert (few.reason, few.supporting_ids) == (L.LessonGateReason.TOO_FEW_INDEPENDENT_SUPPORTS, ())
    with pytest.raises(PredictionValidationError, match="^a report row is a str"):
        await g.evaluate(cand, ["row"])


async def test_gate_promotes_and_reports_provenance():
    sink, checker = Sink(), Checker()
    g = L.LessonGate(sink, checker)
    cand = L.LessonCandidate("lesson text", None, L.LessonSubject.ERROR, WH)
    rows = [view("B", kind=WH, rclass="c1"), view("A", kind=WH, rclass="c2"), view("B", kind=WH, rclass="c1")]
    r = await g.evaluate(cand, rows)
    assert r.promoted and r.reason is L.LessonGateReason.PROMOTED and r.supporting_ids == ("A", "B")
    assert (r.lesson_id, r.source_reliability, r.independent_support) == ("mem-1", 0.1, 2)
    assert checker.calls == [("lesson text", "__default__")]
    assert sink.calls == [("lesson text", L.LessonCategory.PLANNING_ERROR, "__default__", ["A", "B"], 0.1)]
    one_class = [view("A", kind=WH, rclass="c"), view("B", kind=WH, rclass="c")]
    r = await L.LessonGate(Sink(), Checker()).evaluate(cand, one_class)
    assert r.reason is L.LessonGateReason.TOO_FEW_INDEPENDENT_SUPPORTS and r.independent_support == 1


async def test_success_arm():
    rows = [view("a", rclass="1"), view("b", rclass="2", kind=K.RIGHT_FOR_WRONG_REASON),
            view("c", rclass="3", verdict=Verdict.PARTIAL)]
    r = await gate(1).evaluate(L.LessonCandidate("x", None, L.LessonSubject.SUCCESS), rows)
    assert r.promoted and r.supporting_ids == ("a",)


def strong():
    return ContradictionSource("L1", LessonStatus.VALIDATED, "m", "r")


def weak():
    return ContradictionSource("L2", LessonStatus.QUARANTINED, "m", "r")


@pytest.mark.parametrize("answer,reason", [
    (evidence(ContradictionVerdict.OPPOSED, [weak(), strong()]), L.LessonGateReason.CONTRADICTS_VALIDATED_LESSON),
    (evidence(ContradictionVerdict.NOT_EVALUATED), L.LessonGateReason.CONTRADICTION_NOT_EVALUATED),
    (evidence(ContradictionVerdict.OPPOSED, [weak()]), L.LessonGateReason.PROMOTED)])
async def test_contradiction_branches(answer, reason):
    sink = Sink()
    r = await gate(1, answer, sink).evaluate(L.LessonCandidate("x", None, L.LessonSubject.ERROR, WH), error_views("a"))
    assert r.reason is reason and r.contradiction is answer
    assert len(sink.calls) == (1 if reason is L.LessonGateReason.PROMOTED else 0)


async def test_checker_and_sink_failures():
    cand = L.LessonCandidate("x", None, L.LessonSubject.ERROR, WH)
    sink = Sink()
    bad = L.LessonGate(sink, type("C", (), {"check": lambda self, c, tenant=None: None})(), min_support=1)
    with pytest.raises(PredictionValidationError, match="^the contradiction checker returned a NoneType \\(None\\)"):
        await bad.evaluate(cand, error_views("a"))
    with pytest.raises(KeyError):
        await L.LessonGate(sink, Checker(raises=KeyError("x")), min_support=1).evaluate(cand, error_views("a"))
    assert sink.calls == []
    failing = Sink(raises=OSError("disk"))
    with pytest.raises(OSError):
        await gate(1, sink=failing).evaluate(cand, error_views("a"))
    empty = Sink(answer="")
    with pytest.raises(PredictionValidationError, match="^lesson_id is '' on a promoted result"):
        await gate(1, sink=empty).evaluate(cand, error_views("a"))
    assert len(empty.calls) == 1
    slow = L.LessonGate(sink, Checker(delay=True), min_support=1)
    task = asyncio.ensure_future(slow.evaluate(cand, error_views("a")))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert sink.calls == []
    base = L.LessonGate(L.LessonSink(), L.ContradictionChecker(), min_support=1)
    with pytest.raises(PredictionValidationError, match="NoneType"):
        await base.evaluate(cand, error_views("a"))


def lesson(founding=("f1",), written=T + dt.timedelta(hours=2), tenant=None):
    return L.QuarantinedLesson("mem-1", tenant, written, tuple(founding))


@pytest.mark.parametrize("args,start", [
    (("", None, T, ()), "lesson id is ''"), ((None, None, T, ()), "lesson id is None"),
    (("m", 7, T, ()), "tenant is a int (7)"), (("m", None, T.date(), ()), "lesson.written_at is a date"),
    (("m", None, T, "ab"), "founding_prediction_ids is 'ab', not a tuple"),
    (("m", None, T, ["a"]), "founding_prediction_ids is a list, not a tuple"),
    (("m", None, T, ("a", "")), "founding_prediction_ids contains ''")])
def test_quarantined_lesson_validation(args, start):
    with pytest.raises(PredictionValidationError) as info:
        L.QuarantinedLesson(*args)
    assert str(info.value).startswith(start)


def test_promotion_result_validation():
    with pytest.raises(PredictionValidationError, match="^promoted on error_kind <PredictionErrorKind.OTHER"):
        L.LessonPromotionResult("m", True, L.LessonPromotionReason.PROMOTED, K.OTHER, ("a",), source_reliability=0.5)
    with pytest.raises(PredictionValidationError, match="^error_kind is 'wrong_hypothesis', not a"):
        L.LessonPromotionResult("m", False, L.LessonPromotionReason.NO_PROVENANCE, "wrong_hypothesis")
    with pytest.raises(PredictionValidationError, match="^reason is a LessonGateReason"):
        L.LessonPromotionResult("m", False, L.LessonGateReason.PROMOTED)
    L.LessonPromotionResult("m", False, L.LessonPromotionReason.NO_PROVENANCE, K.UNKNOWN)


def later(pid, kind=WH, hours=3, **kw):
    return view(pid, kind=kind, settled_at=T + dt.timedelta(hours=hours), **kw)


def test_quarantine_exit():
    founding = later("f1", hours=1, rclass="f", hset="H")
    rows = [founding, later("n1", rclass="a"), later("n2", rclass="b"), later("old", hours=2, rclass="c"),
            later("sib", hset="H", rclass="d"), view("x", tenant="other")]
    r = L.evaluate_quarantine_exit(lesson(), rows)
    assert r.promoted and r.supporting_ids == ("n1", "n2") and r.error_kind is WH
    assert (r.independent_support, r.predates_lesson, r.shares_a_founding_group, r.foreign_tenant_views) == (2, 2, 1, 1)
    assert r.source_reliability == 0.5
    r = L.evaluate_quarantine_exit(lesson(), rows, min_support=3)
    assert r.reason is L.LessonPromotionReason.TOO_FEW_SUBSEQUENT_SUPPORTS and r.source_reliability is None
    assert L.evaluate_quarantine_exit(lesson(()), rows).reason is L.LessonPromotionReason.NO_PROVENANCE
    for bad in (lesson(("f1", "gone")), lesson(("f1", "n1")) if False else lesson(("f1",), tenant="t2")):
        assert L.evaluate_quarantine_exit(bad, rows).reason is L.LessonPromotionReason.FOUNDING_KIND_UNRESOLVED
    mixed = [founding, later("f2", kind=K.WRONG_EVIDENCE)]
    assert L.evaluate_quarantine_exit(lesson(("f1", "f2")), mixed).reason is \
        L.LessonPromotionReason.FOUNDING_KIND_UNRESOLVED
    aware = lesson(written=T.replace(tzinfo=dt.timezone.utc))
    with pytest.raises(PredictionValidationError, match="n1.settled_at is naive"):
        L.evaluate_quarantine_exit(aware, rows)


def test_gate_and_exit_keep_tenants_apart():
    rows = [later("a", tenant="t1", rclass="1"), later("b", tenant="t1", rclass="2"), later("a", tenant="t2"),
            later("f", tenant="t1", hours=1, rclass="0"), later("f", tenant="t2", hours=1, kind=K.WRONG_EVIDENCE)]
    r = L.evaluate_quarantine_exit(lesson(tenant="t1", founding=("f",)), rows)
    assert r.promoted and r.supporting_ids == ("a", "b") and r.foreign_tenant_views == 2
    r2 = L.evaluate_quarantine_exit(lesson(tenant="t2", founding=("f",)), rows)
    assert r2.reason is L.LessonPromotionReason.TOO_FEW_SUBSEQUENT_SUPPORTS and r2.error_kind is K.WRONG_EVIDENCE


async def test_supporting_ids_are_the_distinct_ids_in_sorted_order():
    # Ids listed out of order, repeated, and beyond ASCII: the answer is sorted(set(ids)), at a size
    # that lets other threads in while it sorts.
    import random

    ids = ["p%d" % i for i in range(3000)] + ["\u00e9", "Z", "a\U0001F600", "a"]
    rows = [view(pid, kind=WH, rclass="c%d" % (n % 7)) for n, pid in enumerate(ids + ids[:50])]
    random.Random(3).shuffle(rows)
    r = await L.LessonGate(Sink(), Checker()).evaluate(L.LessonCandidate("x", None, L.LessonSubject.ERROR, WH), rows)
    assert r.promoted and r.supporting_ids == tuple(sorted(set(ids)))
    exit_ = L.evaluate_quarantine_exit(L.QuarantinedLesson("l", None, T, ("p0",)), rows)
    assert exit_.supporting_ids == tuple(sorted(set(ids) - {"p0"}))
