import enum
import sys
import types

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionError, PredictionValidationError

G = c.EvidenceGrade
WHY = "a record needs a member"


def test_enumerations_are_string_enumerations_in_declared_order():
    assert [m.name for m in c.LessonStatus] == ["QUARANTINED", "NEEDS_REVIEW", "UNKNOWN", "VALIDATED", "CONFIRMED"]
    assert list(c.CalibrationBasis)[0] is c.CalibrationBasis.NO_RUNTIME
    assert list(c.CalibrationBasis)[-1] is c.CalibrationBasis.OTHER and len(c.CalibrationBasis) == 7
    assert c.PredictionStatus("pending") is c.PredictionStatus.PENDING
    with pytest.raises(ValueError):
        c.PredictionStatus("PENDING")
    unknowns = [G.UNKNOWN, c.Verdict.UNKNOWN, c.PredictionErrorKind.UNKNOWN, c.LessonStatus.UNKNOWN]
    for member in unknowns:
        assert isinstance(member, str) and member == "unknown" and hash(member) == hash("unknown")
    assert len({id(m) for m in unknowns}) == 4 and all(a == b for a in unknowns for b in unknowns)
    assert c.PredictionErrorKind.OTHER == c.CalibrationBasis.OTHER == "other"
    assert G.CONFIRMED == c.LessonStatus.CONFIRMED and G.CONFIRMED is not c.LessonStatus.CONFIRMED
    for cls in (G, c.Verdict, c.PredictionStatus, c.PredictionOrigin, c.PredictionErrorKind, c.ContradictionVerdict,
                c.LessonStatus, c.EvidenceStrength, c.CalibrationBasis):
        assert issubclass(cls, enum.StrEnum) and cls.__module__ == "quarlo.runtime.prediction.contracts"
        assert all(m.name.isupper() and m.value == m.value.lower() for m in cls)


def test_comparators_are_plain_texts():
    assert c.Comparators.__bases__ == (object,) and not isinstance(c.Comparators, enum.EnumMeta)
    assert (c.Comparators.EXACT, c.Comparators.NUMERIC, c.Comparators.SET_OVERLAP, c.Comparators.SEMANTIC) == (
        "exact", "numeric", "set_overlap", "semantic")
    assert type(c.Comparators.NUMERIC) is str
    assert c._NUMERIC_COMPARATORS == frozenset({"numeric"})
    for name in ("exact", "set_overlap", "semantic", "NUMERIC", "Numeric"):
        assert name not in c._NUMERIC_COMPARATORS


def test_rank_table():
    assert list(c._GRADE_RANK.items()) == [(G.UNKNOWN, 0), (G.INFERRED, 1), (G.OBSERVED, 2), (G.CONFIRMED, 2)]
    assert isinstance(c._GRADE_RANK, types.MappingProxyType) and c.SETTLING_RANK == 2
    assert "unknown" in c.UNCLASSIFIED_KINDS and "other" in c.UNCLASSIFIED_KINDS
    assert c.PredictionErrorKind.WRONG_EVIDENCE not in c.UNCLASSIFIED_KINDS and "nope" not in c.UNCLASSIFIED_KINDS
    assert isinstance(c.UNCLASSIFIED_KINDS, frozenset)


@pytest.mark.parametrize(
    "grade, settles",
    [(G.UNKNOWN, False), (G.INFERRED, False), (G.OBSERVED, True), (G.CONFIRMED, True), ("observed", True),
     ("inferred", False), (c.LessonStatus.CONFIRMED, True), (c.Verdict.UNKNOWN, False)],
)
def test_settles(grade, settles):
    assert c.settles(grade) is settles


@pytest.mark.parametrize(
    "a, b, expected",
    [(G.CONFIRMED, G.OBSERVED, False), (G.OBSERVED, G.CONFIRMED, False), (G.OBSERVED, G.INFERRED, True),
     (G.CONFIRMED, G.INFERRED, True), (G.INFERRED, G.UNKNOWN, True), (G.UNKNOWN, G.INFERRED, False)]
    + [(g, g, False) for g in G],
)
def test_outranks(a, b, expected):
    assert c.outranks(a, b) is expected


@pytest.mark.parametrize("bad", ["OBSERVED", "", None, 2])
def test_rank_lookups_fail_with_the_platform_error(bad):
    with pytest.raises(KeyError) as info:
        c.settles(bad)
    assert not isinstance(info.value, PredictionError)
    with pytest.raises(TypeError):
        c.settles([])
    with pytest.raises(KeyError) as info:
        c.outranks(bad, "nope")
    assert info.value.args == (bad,)
    with pytest.raises(KeyError) as info:
        c.outranks(G.OBSERVED, bad)
    assert info.value.args == (bad,)


def ref_coerce_member(enum_cls, value, *, field, why):
    if isinstance(value, enum_cls):
        return value
    values = [m.value for m in enum_cls]
    if isinstance(value, str):
        try:
            return enum_cls(value)
        except ValueError:
            raise PredictionValidationError(
                f"{field} is {value!r}, which is not a {enum_cls.__name__}; expected one of {values!r}. {why}"
            ) from None
    raise PredictionValidationError(
        f"{field} is a {type(value).__name__} ({value!r}), not a {enum_cls.__name__} or one of its values "
        f"{values!r}. {why}"
    )


class Loud(str):
    pass


@pytest.mark.parametrize(
    "enum_cls, value",
    [(c.PredictionOrigin, "user"), (c.PredictionOrigin, c.PredictionOrigin.USER), (c.PredictionOrigin, "USER"),
     (c.PredictionOrigin, None), (c.PredictionOrigin, " user"), (G, c.LessonStatus.CONFIRMED),
     (G, "observed"), (G, Loud("inferred")), (c.PredictionErrorKind, 3), (c.PredictionErrorKind, True),
     (c.CalibrationBasis, "it's"), (c.CalibrationBasis, b"other")],
)
def test_coerce_member_matches_the_reading(enum_cls, value):
    def run(fn):
        try:
            return ("ok", fn(enum_cls, value, field="evidence.grade", why=WHY))
        except PredictionValidationError as exc:
            return ("refused", str(exc), exc.__cause__, exc.__suppress_context__)

    got, want = run(c.coerce_member), run(ref_coerce_member)
    assert got == want
    if got[0] == "ok":
        assert got[1] is want[1] and type(got[1]) is enum_cls


def test_coerce_member_messages():
    with pytest.raises(PredictionValidationError) as info:
        c.coerce_member(c.PredictionOrigin, None, field="prediction.origin", why=WHY)
    assert str(info.value) == (
        "prediction.origin is a NoneType (None), not a PredictionOrigin or one of its values "
        "['reasoning', 'simulation', 'user']. " + WHY
    )


def ref_coerce_status(value):
    if value is None or isinstance(value, c.PredictionStatus):
        return value
    values = [m.value for m in c.PredictionStatus]
    if isinstance(value, str):
        try:
            return c.PredictionStatus(value)
        except ValueError:
            raise PredictionValidationError(
                f"{value!r} is not a prediction status; expected one of {values!r} or None for the union. A status "
                "that is not a member must be refused rather than dispatched on: it compares equal to nothing, so "
                "every identity branch misses it and the answer becomes whichever branch is last"
            ) from None
    raise PredictionValidationError(
        f"status is a {type(value).__name__} ({value!r}), not a PredictionStatus, a status value, or None"
    )


@pytest.mark.parametrize("value", [None, "settled", c.PredictionStatus.SETTLED, "closed", 1, "SETTLED",
                                   c.Verdict.UNKNOWN, Loud("pending")])
def test_coerce_status_matches_the_reading(value):
    def run(fn):
        try:
            return ("ok", fn(value))
        except PredictionValidationError as exc:
            return ("refused", str(exc))

    got, want = run(c.coerce_status), run(ref_coerce_status)
    assert got == want
    if got[0] == "ok":
        assert got[1] is want[1]


def test_coerce_container():
    t = (1, 2)
    assert c.coerce_container(t) is t
    assert c.coerce_container([3, 1, 3]) == (3, 1, 3)
    assert c.coerce_container([]) == ()

    class T(tuple):
        pass

    sub = T((1,))
    out = c.coerce_container(sub)
    assert type(out) is tuple and out == (1,)
    assert c.coerce_container(x for x in "ab") == ("a", "b")
    with pytest.raises(TypeError):
        c.coerce_container(5)


def test_contracts_module_loads_no_store():
    import subprocess

    loaded = subprocess.run(
        [sys.executable, "-c", "import sys, quarlo.runtime.prediction; print(' '.join(sorted(sys.modules)))"],
        check=True, capture_output=True, text=True, env={**__import__("os").environ,
                                                         "PYTHONPATH": __import__("os").pathsep.join(sys.path)},
    ).stdout.split()
    prediction = [name for name in loaded if name.startswith("quarlo.runtime.prediction.")]
    assert prediction and not any(name.rsplit(".", 1)[1] in ("store", "in_memory", "sqlite") for name in prediction)
