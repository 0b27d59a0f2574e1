import datetime as dt

import pytest

from quarlo.runtime.prediction import Evidence, EvidenceGrade, Falsifier, Verdict, Window
from quarlo.runtime.prediction.comparators import (
    ComparatorRegistry, ExactComparator, NumericComparator, SetOverlapComparator, _parse_finite_number,
    builtin_comparators)
from quarlo.runtime.prediction.errors import PredictionValidationError

T = dt.datetime(2026, 5, 1, 12)
W = Window(T, T + dt.timedelta(hours=1))


def ev(content, seq=1, grade=EvidenceGrade.CONFIRMED, source="m", at=T):
    return Evidence(seq, grade, "obs", source, "", content, at, at, 1.0, f"op{seq}")


def fals(comparator, expected, tolerance=None):
    return Falsifier(comparator, expected, tolerance, ("m",))


@pytest.mark.parametrize("content,expected,verdict", [
    ("yes", "yes", Verdict.CORRECT), ("Yes", "yes", Verdict.INCORRECT), ("yes ", "yes", Verdict.INCORRECT),
    ("", "yes", Verdict.INCORRECT)])
def test_exact(content, expected, verdict):
    out = ExactComparator().decide([ev(content)], fals("exact", expected), W, T)
    assert out.verdict is verdict and out.error is None


def test_only_the_latest_settling_item_decides():
    rows = [ev("up", 1), ev("down", 2)]
    assert ExactComparator().decide(rows, fals("exact", "up"), W, T).verdict is Verdict.INCORRECT
    assert ExactComparator().decide(rows[::-1], fals("exact", "down"), W, T).verdict is Verdict.CORRECT
    unsettling = [ev("up", 1, grade=EvidenceGrade.INFERRED), ev("up", 2, source="other"),
                  ev("up", 3, at=T - dt.timedelta(seconds=1))]
    for comparator in (ExactComparator(), NumericComparator(), SetOverlapComparator()):
        out = comparator.decide(unsettling, fals("exact", "up", 0.0), W, T)
        assert out.verdict is Verdict.UNKNOWN and out.error is None


@pytest.mark.parametrize("text,value", [
    (" 42 ", 42.0), ("+1e3", 1000.0), ("1e-400", 0.0), (".5", 0.5), ("5.", 5.0), ("\u0663", 3.0),
    ("1_000", None), ("nan", None), ("inf", None), ("-Infinity", None), ("1e400", None), ("0x10", None),
    ("12 ms", None), ("1,5", None), ("true", None), ("", None), ("  ", None)])
def test_parse_finite_number(text, value):
    assert _parse_finite_number(text) == value


@pytest.mark.parametrize("content,expected,tolerance,verdict,error", [
    ("10", "8", 2.0, Verdict.CORRECT, 2.0), ("10", "8", 1.999, Verdict.INCORRECT, 2.0),
    ("8", "10", 2.0, Verdict.CORRECT, -2.0), (" 42 ", "42", 0.0, Verdict.CORRECT, 0.0),
    ("12 ms", "12", 1.0, Verdict.UNKNOWN, None)])
def test_numeric(content, expected, tolerance, verdict, error):
    out = NumericComparator().decide([ev(content)], fals("numeric", expected, tolerance), W, T)
    assert out.verdict is verdict and out.error == error


@pytest.mark.parametrize("content,expected", [("12", "10"), ("1e16", "0"), ("0.00001", "0")])
def test_numeric_without_tolerance_names_the_error_as_python_repr(content, expected):
    with pytest.raises(PredictionValidationError) as info:
        NumericComparator().decide([ev(content)], fals("exact", expected), W, T)
    error = float(content) - float(expected)
    assert str(info.value) == (
        "comparator 'numeric' was handed a falsifier with no tolerance (comparator='exact'): there is no bound to "
        f"compare an error of {error!r} against")
    # unreadable content never reaches the tolerance
    assert NumericComparator().decide([ev("x")], fals("exact", "1"), W, T).verdict is Verdict.UNKNOWN


@pytest.mark.parametrize("content,expected,verdict", [
    ("a|b", "b|a", Verdict.CORRECT), ("a|a|b", "a|b", Verdict.CORRECT), ("a||b|", "a|b", Verdict.CORRECT),
    ("a|b|c", "a|b", Verdict.PARTIAL), ("a", "a|b", Verdict.PARTIAL), ("a |b", "a|b", Verdict.PARTIAL),
    ("a|b", "c", Verdict.INCORRECT), ("A", "a", Verdict.INCORRECT), ("|", "a", Verdict.UNKNOWN),
    ("a", "||", Verdict.UNKNOWN), ("", "a", Verdict.UNKNOWN)])
def test_set_overlap(content, expected, verdict):
    assert SetOverlapComparator().decide([ev(content)], fals("set_overlap", expected), W, T).verdict is verdict


def test_registry():
    reg = builtin_comparators()
    assert reg.names() == ["exact", "numeric", "set_overlap"]
    first = reg.resolve("exact")
    assert type(first) is ExactComparator and first.name == "exact"
    with pytest.raises(PredictionValidationError, match=r"^comparator 'exact' is already registered$"):
        reg.register(ExactComparator())
    assert reg.resolve("exact") is first
    with pytest.raises(PredictionValidationError) as info:
        reg.resolve("semantic")
    assert str(info.value) == "no comparator named 'semantic'; registered: ['exact', 'numeric', 'set_overlap']"
    assert info.value.__cause__ is None and info.value.__context__ is None
    empty = ComparatorRegistry()
    with pytest.raises(PredictionValidationError, match=r"registered: \[\]$"):
        empty.resolve("x")
    names = reg.names()
    names.append("x")
    assert reg.names() == ["exact", "numeric", "set_overlap"]
    assert SetOverlapComparator.reachable_verdicts == (Verdict.UNKNOWN, Verdict.CORRECT, Verdict.PARTIAL,
                                                       Verdict.INCORRECT)
