import datetime
import sys

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionError, PredictionValidationError


class ref_Refused(Exception):
    """The reading's refusal."""


def ref_render(value):
    try:
        return repr(value)
    except Exception as exc:
        detail = f"repr() raised {type(exc).__name__}"
        if isinstance(value, int) and not isinstance(value, bool):
            detail = f"{int.bit_length(value)} bits wide, " + detail
        return f"<unrenderable {type(value).__name__}: {detail}>"


def ref_is_a(name, value):
    return f"{name} is a {type(value).__name__} ({ref_render(value)}"


def ref_storable(name, value, why):
    try:
        str.encode(value, "utf-8", "strict")
    except UnicodeEncodeError as exc:
        raise ref_Refused(
            f"{name} is a str the durable store cannot hold ({ref_render(value)}): {exc.reason}. {why}. It is a str, so "
            "the type gate passes it, and an in-memory store keeps it while SQLite's text binding raises an untyped "
            "UnicodeEncodeError -- one input, two stores, two answers. `json.loads` produces a lone surrogate from an "
            "ordinary payload; re-encode with errors='replace' at the boundary that decoded it"
        ) from exc


def ref_hashable(name, value, why):
    try:
        hash(value)
    except Exception as exc:
        raise ref_Refused(
            ref_is_a(name, value) + f") that cannot be hashed ({type(exc).__name__}: {exc}): {why}. The type gate admits "
            "`str` subclasses on purpose, and the in-memory store files rows in a dict \u2014 so an unhashable one "
            "leaves a public write as a bare TypeError, outside PredictionError, while the durable store refuses it "
            "as a typed error"
        ) from exc


def ref_text(name, value, why):
    if not isinstance(value, str):
        raise ref_Refused(ref_is_a(name, value) + f"), not a string: {why}")
    ref_storable(name, value, why)
    ref_hashable(name, value, why)


def ref_number(name, value, why):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ref_Refused(ref_is_a(name, value) + f"), not a number: {why}")
    exact = int.__index__(value) if isinstance(value, int) else float.__float__(value)
    if isinstance(exact, int):
        try:
            float(exact)
        except OverflowError as exc:
            raise ref_Refused(
                f"{name} is a number no float can hold ({type(value).__name__}, {exact.bit_length()} bits wide): it "
                "is written to a REAL column and every rule here compares it as a float, so `float()` raises "
                f"OverflowError and the raise lands outside PredictionError. {why}"
            ) from exc
        return exact
    if exact != exact or exact in (float("inf"), float("-inf")):
        raise ref_Refused(f"{name} {ref_render(value)} is not finite: {why}")
    return exact


def ref_datetimes(**stamps):
    awareness = {}
    for name, value in stamps.items():
        if not isinstance(value, datetime.datetime):
            raise ref_Refused(
                ref_is_a(name, value) + "), not a datetime: it is compared with the other timestamps on every deciding "
                "path, and a value that cannot be compared fails inside a read rather than at the write that "
                "introduced it"
            )
        tz = datetime.datetime.tzinfo.__get__(value)
        awareness[name] = tz is not None and tz.utcoffset(value) is not None
    if len(set(awareness.values())) == 2:
        entries = ", ".join(f"{n} is {'aware' if a else 'naive'}" for n, a in sorted(awareness.items()))
        raise ref_Refused(
            "timezone-aware and naive datetimes cannot be compared, so no rule in 7.6 can be applied to this mix: "
            + entries
        )


WHY = "the ledger needs it"


class Loud:
    def __repr__(self):
        raise RuntimeError("no")


class Interrupting:
    def __repr__(self):
        raise KeyboardInterrupt


class MyStr(str):
    def encode(self, *args, **kwargs):  # never consulted
        raise AssertionError

    def strip(self, *args):  # never consulted
        return "x"


class UnhashableStr(str):
    __hash__ = None


class MyInt(int):
    def __index__(self):  # never consulted
        return 99


class MyFloat(float):
    def __float__(self):  # never consulted
        return 99.0


class RaisingHash:
    def __hash__(self):
        raise ValueError("hash refused")


class NoOffset(datetime.tzinfo):
    def utcoffset(self, dt):
        return None


AWARE = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
NAIVE = datetime.datetime(2026, 1, 1)
HUGE = 10 ** 5000


def outcome(fn, *args, **kwargs):
    """(True, result) or (False, message, has_cause) for either implementation."""
    try:
        return (True, fn(*args, **kwargs))
    except (ref_Refused, PredictionValidationError) as exc:
        return (False, str(exc), exc.__cause__ is not None)


def same(compiled, reference, *args, **kwargs):
    got = outcome(compiled, *args, **kwargs)
    want = outcome(reference, *args, **kwargs)
    assert got == want
    if got[0] and got[1] is not None:
        assert type(got[1]) is type(want[1])
    return got


@pytest.mark.parametrize(
    "value, text",
    [
        ("123", "'123'"),
        (123, "123"),
        (True, "True"),
        (float("nan"), "nan"),
        (float("-inf"), "-inf"),
        (None, "None"),
        (Loud(), "<unrenderable Loud: repr() raised RuntimeError>"),
    ],
)
def test_render(value, text):
    assert c._render(value) == text


def test_render_of_an_integer_too_long_to_print_gives_its_width():
    if not hasattr(sys, "get_int_max_str_digits"):
        pytest.skip("no integer conversion limit")
    assert c._render(HUGE) == ref_render(HUGE)
    assert c._render(HUGE) == f"<unrenderable int: {HUGE.bit_length()} bits wide, repr() raised ValueError>"


def test_render_lets_an_interrupt_through():
    with pytest.raises(KeyboardInterrupt):
        c._render(Interrupting())


@pytest.mark.parametrize(
    "value, want",
    [(True, 1), (MyInt(5), 5), (7, 7), (MyFloat(2.5), 2.5), (-0.0, -0.0)],
)
def test_exact_number_gives_plain_values(value, want):
    got = c._exact_number(value)
    assert got == want and type(got) in (int, float) and type(got) is type(want)
    with pytest.raises(TypeError):
        c._exact_number("1")


NUMBERS = [
    True, 3, MyInt(5), MyFloat(1.5), 0.25, 2 ** 1023, 2 ** 1024, 2 ** 1024 - 2 ** 970, 2 ** 1024 - 2 ** 970 - 1,
    -(2 ** 1024), MyInt(2 ** 1024), float("nan"), float("inf"), float("-inf"), "1.5", None, 1j,
]


@pytest.mark.parametrize("value", NUMBERS, ids=repr)
def test_real_finite_number_matches_the_reading(value):
    same(c.require_real_finite_number, ref_number, "prediction.confidence", value, why=WHY)


def test_real_finite_number_keeps_ints_and_names_the_width():
    assert type(c.require_real_finite_number("x", 3, why=WHY)) is int
    with pytest.raises(PredictionValidationError, match=r"\(int, 1025 bits wide\)") as info:
        c.require_real_finite_number("x", 2 ** 1024, why=WHY)
    assert isinstance(info.value.__cause__, OverflowError)
    with pytest.raises(PredictionValidationError, match=r"\(int, 1024 bits wide\)"):
        c.require_real_finite_number("x", 2 ** 1024 - 2 ** 970, why=WHY)


TEXTS = [
    "", "   ", "plain", MyStr("sub"), "a\ud800b", UnhashableStr("a\udfff"), UnhashableStr("fine"), 7, None, b"bytes",
]


@pytest.mark.parametrize("value", TEXTS, ids=repr)
def test_text_gates_match_the_reading(value):
    same(c.require_text, ref_text, "prediction.id", value, why=WHY)
    same(c.require_row_id, lambda n, v: ref_text(n, v, c._ROW_ID_WHY), "id", value)
    same(c.require_hashable, ref_hashable, "f", value, why=WHY)
    if isinstance(value, str):
        same(c.require_storable_text, ref_storable, "f", value, why=WHY)


def test_text_gate_messages_carry_their_causes():
    with pytest.raises(PredictionValidationError) as info:
        c.require_text("f", UnhashableStr("x"), why=WHY)
    assert isinstance(info.value.__cause__, TypeError)
    assert "that cannot be hashed (TypeError: unhashable type: 'UnhashableStr')" in str(info.value)
    with pytest.raises(PredictionValidationError) as info:
        c.require_hashable("f", RaisingHash(), why=WHY)
    assert "(ValueError: hash refused)" in str(info.value)
    with pytest.raises(PredictionValidationError) as info:
        c.require_storable_text("f", "\ud800", why=WHY)
    assert isinstance(info.value.__cause__, UnicodeEncodeError)
    assert "('\\ud800'): surrogates not allowed. the ledger needs it. It is a str" in str(info.value)
    with pytest.raises(TypeError):
        c.require_storable_text("f", 5, why=WHY)
    c.require_hashable("f", None, why=WHY)


def test_row_id_refuses_an_int_with_its_reason():
    with pytest.raises(PredictionValidationError) as info:
        c.require_row_id("prediction_id", 123)
    assert str(info.value) == f"prediction_id is a int (123), not a string: {c._ROW_ID_WHY}"
    assert info.value.__cause__ is None


def _label_reference(name, value):
    if value is None:
        return None
    if not isinstance(value, str):
        raise ref_Refused(
            f"prediction.{name} is a {type(value).__name__} ({ref_render(value)}), not a string or None: it is an "
            "OPAQUE label the engine only ever groups by, so a non-string is a stratum that either cannot be hashed "
            "into a report at all or silently merges with the stringified spelling of itself"
        )
    if str.__len__(value) == 0:
        raise ref_Refused(
            f"prediction.{name} is the empty string: None already means 'not declared', so a second spelling of it "
            "makes two predictions that declared nothing look like two different strata \u2014 which is precisely the "
            "independence 8.3's layer-2 quorum is counting"
        )
    ref_storable(
        f"prediction.{name}", value,
        "it is an opaque label written to a TEXT column and grouped by, so a value no UTF-8 store can encode is a "
        "stratum one store reports and the other refuses the whole row for",
    )
    ref_hashable(
        f"prediction.{name}", value,
        "it is an opaque label the engine only ever GROUPS by, and `distinct_reference_classes` groups with a set -- "
        "so one unhashable label raises out of the whole tenant's report",
    )


@pytest.mark.parametrize("value", [None, " ", "", 5, "x\ud800", UnhashableStr("x"), "cohort"], ids=repr)
def test_optional_label_matches_the_reading(value):
    same(c.require_optional_label, _label_reference, "reference_class", value)


def _reason_reference(name, value):
    if not isinstance(value, str):
        raise ref_Refused(
            f"{name} is a {type(value).__name__} ({ref_render(value)}), not a string: it is the only record of WHY a "
            "row was withdrawn, and a non-string is a value the in-memory store keeps verbatim while SQLite's TEXT "
            "affinity rewrites it -- `123` came back `123` from one store and `'123'` from the other"
        )
    if not str.strip(value):
        raise ref_Refused(
            f"{name} is {ref_render(value)}, which carries no reason: None already means 'not abandoned', so this "
            "reaches the ABANDONED status without the reason abandon() requires -- a terminal row that never says why "
            "it was withdrawn. `''` was already refused here and every whitespace spelling of it was not, which is the "
            "same row with a character in it"
        )
    ref_storable(
        name, value,
        "it is the only record of WHY a row was withdrawn and it is written to a TEXT column, so a value no UTF-8 "
        "store can encode makes the withdrawal itself unstorable",
    )


REASONS = [None, 123, "", " \t\n\r\x0b\x0c", "\xa0\u2028\u3000\x1c\x85", "\u200b", "\ufeff", " x ", "\ud800",
           MyStr("  "), UnhashableStr("fine")]


@pytest.mark.parametrize("value", REASONS, ids=repr)
def test_abandon_reason_matches_the_reading(value):
    same(c.require_abandon_reason, _reason_reference, "abandon() reason", value)


def _seq_reference(name, value):
    if isinstance(value, int) and not isinstance(value, bool):
        return None
    raise ref_Refused(
        f"{name} is a {type(value).__name__} ({ref_render(value)}), not an int: `seq` is the row identity "
        "`after_seq` and `_check_operation_grade` address rows by, and `evidence_order` ranks on it"
    )


@pytest.mark.parametrize("value", [True, 2.0, -1, MyInt(3), 2 ** 200, "1", None], ids=repr)
def test_row_sequence_gates(value):
    same(c.require_row_sequence, _seq_reference, "evidence.seq", value)
    after = (lambda n, v: None) if value is None else _seq_reference
    same(c.require_after_seq, after, "after_seq", value)


@pytest.mark.parametrize(
    "stamps",
    [
        {},
        {"a": AWARE},
        {"a": AWARE, "b": AWARE.astimezone(datetime.timezone(datetime.timedelta(hours=5)))},
        {"prediction.made_at": AWARE, "evidence.event_at": NAIVE},
        {"z": NAIVE, "b": AWARE, "m": NAIVE},
        {"a": NAIVE, "b": NAIVE.replace(tzinfo=NoOffset())},
        {"a": AWARE, "b": NAIVE.replace(tzinfo=NoOffset())},
        {"a": AWARE, "b": NAIVE, "c": datetime.date(2026, 1, 1)},
        {"a": None},
    ],
)
def test_comparable_datetimes_match_the_reading(stamps):
    same(c.require_comparable_datetimes, ref_datetimes, **stamps)


def test_mixed_datetimes_are_listed_by_field_name():
    with pytest.raises(PredictionValidationError) as info:
        c.require_comparable_datetimes(**{"z.at": NAIVE, "a.at": AWARE})
    assert str(info.value).endswith(": a.at is aware, z.at is naive")


def test_a_time_zones_own_error_propagates():
    class Broken(datetime.tzinfo):
        def utcoffset(self, dt):
            raise LookupError("tz")

    with pytest.raises(LookupError):
        c.require_comparable_datetimes(a=NAIVE.replace(tzinfo=Broken()))


def test_refusals_are_prediction_errors():
    with pytest.raises(PredictionError):
        c.require_real_finite_number("x", "1", why=WHY)
