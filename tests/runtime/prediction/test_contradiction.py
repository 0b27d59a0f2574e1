import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionValidationError

L = c.LessonStatus
S = c.EvidenceStrength
V = c.ContradictionVerdict


def src(status=L.VALIDATED, lesson_id="l1", **kw):
    return c.ContradictionSource(lesson_id, status, kw.pop("method", ""), kw.pop("reason", ""), **kw)


def refused(build, *args, **kwargs):
    with pytest.raises(PredictionValidationError) as info:
        build(*args, **kwargs)
    return str(info.value)


@pytest.mark.parametrize("status, strength", [(L.QUARANTINED, S.WEAK), (L.NEEDS_REVIEW, S.WEAK), (L.UNKNOWN, S.WEAK),
                                              (L.VALIDATED, S.STRONG), (L.CONFIRMED, S.STRONG)])
def test_lesson_strength(status, strength):
    assert c.lesson_evidence_strength(status) is strength
    assert src(status).strength is strength and c.UnevaluatedLesson("x", status).strength is strength


def test_lesson_strength_refuses_an_equal_text():
    assert refused(c.lesson_evidence_strength, "validated") == (
        "status is a str ('validated'), not a LessonStatus: a bare string compares EQUAL to a member, so it would pass "
        "a frozenset test and be handed the veto authority spec 8.3 K13 reserves for a reviewed lesson")
    assert c._WEAK_LESSON_STATUSES | c._STRONG_LESSON_STATUSES == set(L)
    assert not c._WEAK_LESSON_STATUSES & c._STRONG_LESSON_STATUSES


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(lesson_id=""), "lesson_id is '': the id is the only handle a reviewer has on the lesson that opposed "
                             "this candidate"),
        (dict(lesson_id=5), "lesson_id is 5: the id is the only handle"),
        (dict(status="validated"), "status is a str ('validated'), not a LessonStatus: strength is derived from it by "
                                   "IDENTITY"),
        (dict(method=None), "method is a NoneType (None), not a string"),
        (dict(reason=1), "reason is a int (1), not a string"),
        (dict(derived_from="p1"), "derived_from is 'p1', not a tuple of prediction ids: a bare string iterates"),
        (dict(derived_from=b"p1"), "derived_from is b'p1', not a tuple"),
        (dict(derived_from=["p1"]), "derived_from is ['p1'], not a tuple"),
    ],
)
def test_source_refusals(kwargs, message):
    assert refused(src, **kwargs).startswith(message)


def test_records_accept_and_compare():
    s = src(lesson_id=" ", derived_from=("p", 1))
    assert s.derived_from == ("p", 1) and s == src(lesson_id=" ", derived_from=("p", 1)) and hash(s) == hash(s)
    assert refused(c.UnevaluatedLesson, "", L.UNKNOWN).startswith("lesson_id is '': an unread lesson that cannot")
    assert refused(c.UnevaluatedLesson, "x", "unknown") == "status is a str ('unknown'), not a LessonStatus"


WEAK, STRONG = src(L.QUARANTINED, "w"), src(L.CONFIRMED, "s")
UNREAD = c.UnevaluatedLesson("u", L.UNKNOWN)


@pytest.mark.parametrize(
    "args, message",
    [
        (("opposed",), "verdict is a str ('opposed'), not a ContradictionVerdict: the gate dispatches on IDENTITY"),
        ((V.OPPOSED, [STRONG]), "sources is [ContradictionSource("),
        ((V.OPPOSED, (UNREAD,)), "sources holds a UnevaluatedLesson (UnevaluatedLesson(lesson_id='u', "),
        ((V.OPPOSED, (), [UNREAD]), "verdict is OPPOSED with no source: the whole point of K13"),
        ((V.PASSED, (WEAK,)), "verdict is 'passed' while naming 1 opposing lesson(s): a source is what OPPOSED means"),
        ((V.NOT_EVALUATED, (WEAK, STRONG)), "verdict is 'not_evaluated' while naming 2 opposing lesson(s)"),
        ((V.NOT_EVALUATED, (), [UNREAD]), "unevaluated is [UnevaluatedLesson("),
        ((V.NOT_EVALUATED, (), (WEAK,)), "unevaluated holds a ContradictionSource ("),
        ((V.PASSED, (), (UNREAD,)), "verdict is PASSED while naming 1 lesson(s) nothing could read"),
    ],
)
def test_report_refusals(args, message):
    assert refused(c.ContradictionEvidence, *args).startswith(message)


def test_report_strength():
    assert c.ContradictionEvidence(V.NOT_EVALUATED).strength is S.NONE
    assert c.ContradictionEvidence(V.PASSED, (), ()).strength is S.NONE
    assert c.ContradictionEvidence(V.NOT_EVALUATED, (), (UNREAD,)).strength is S.NONE
    assert c.ContradictionEvidence(V.OPPOSED, (STRONG,), (UNREAD,)).strength is S.STRONG
    assert c.ContradictionEvidence(V.OPPOSED, (WEAK, STRONG)).strength is S.STRONG
    assert c.ContradictionEvidence(V.OPPOSED, (STRONG, WEAK)).strength is S.STRONG
    assert c.ContradictionEvidence(V.OPPOSED, (WEAK, WEAK)).strength is S.WEAK
