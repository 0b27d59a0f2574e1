"""A refusal of a number names the parameter and the value whatever the value does when shown, and the
numbers a run's result or report holds are kept as given or refused by the record's own field type.

- Values that fight back: a repr that raises, one that gives ten million characters, one that empties
  the list the value came from. Every number parameter the walk finds (tests/support/limits_walk.py:
  the constructors, functions and methods of `reading_parameters`, and the fields of the record kit's
  records) is driven with them: the package's own TypeError or ValueError comes out, naming the
  parameter, the value shown by its type's name where its repr fails, and never longer than a line.
- Results and reports: a result or report record (a record of what a run did, which a caller may also
  make or assign) is a plain value record: a field held as the object given keeps text, a bool or NaN
  as given; a field the record keeps as a C++ number refuses what is no number of its kind, naming the
  field and the value; a float field that takes NaN keeps it in its copies and pickles.
"""
import copy
import math
import pickle

import pytest

import limits_walk


class Fought(RuntimeError):
    """What a value's own repr raises."""


class LoudNan(float):
    """NaN whose repr raises: no count (a float), no time or score (NaN), and unprintable."""

    def __new__(cls):
        return super().__new__(cls, math.nan)

    def __repr__(self):
        raise Fought("repr fought back")


class Loud:
    """No number of anything, and unprintable."""

    def __repr__(self):
        raise Fought("repr fought back")


class Reclassed:
    """No number; its repr swaps its class for another before it fails."""

    def __repr__(self):
        self.__class__ = Loud
        raise Fought("repr fought back")


class Huge:
    """No number, with a repr of ten million characters."""

    def __repr__(self):
        return "x" * 10_000_000


HOSTILE = [(LoudNan, "LoudNan"), (Loud, "Loud"), (Reclassed, "Reclassed"), (Huge, "Huge")]


def _rows():
    params = limits_walk.reading_parameters()
    params += [p for p in limits_walk.number_parameters() if limits_walk._is_kit_record(p.target)
               and hasattr(p.target, "__field_types__")]
    seen, rows = set(), []
    for param in params:
        if param.id not in seen:
            seen.add(param.id)
            rows.append(pytest.param(param, id=param.id))
    return rows


def _fought(error):
    while error is not None:
        if isinstance(error, Fought) or "fought back" in str(error):
            return True
        error = error.__cause__ or error.__context__
    return False


@pytest.mark.parametrize("param", _rows())
def test_a_refusal_survives_the_value_it_refuses(param, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # files a call may write go to a fresh directory
    for make, label in HOSTILE:
        outcome = param.call(make())
        error = outcome.error or limits_walk.reported_failure(outcome.value)
        if error is None:
            continue  # taken as documented (the walks of the readings judge that)
        shown = f"{param.id}={label}: {type(error).__name__}: {str(error)[:300]}"
        assert not _fought(error), shown
        assert not isinstance(error, SystemError), shown
        assert len(str(error)) < 2000, shown


class Surrogate:
    """No number, with a repr holding a lone surrogate, which UTF-8 cannot encode."""

    def __repr__(self):
        return "\ud800!"


@pytest.mark.parametrize("param, value, text", [
    ("dimensions", Loud(), "dimensions must be an int, not Loud (<Loud object>)"),
    ("dimensions", Reclassed(), "dimensions must be an int, not Reclassed (<Reclassed object>)"),
    ("dimensions", LoudNan(), "dimensions must be an int, not LoudNan (<LoudNan object>)"),
    ("timeout", LoudNan(), "timeout must be a number >= 0, not <LoudNan object>"),
    ("dimensions", Huge(), "dimensions must be an int, not Huge (" + "x" * 77 + "...)"),
    ("timeout", Surrogate(), "timeout must be a number >= 0, not Surrogate (\\ud800!)"),
], ids=["raising", "reclassed", "raising-nan", "raising-time", "huge", "surrogate"])
def test_a_reader_shows_a_hostile_value_in_its_own_words(param, value, text):
    from quarlo.embedding.gemini import GeminiEmbedding

    with pytest.raises((TypeError, ValueError)) as info:
        GeminiEmbedding("k", **{param: value})
    assert str(info.value) == text
    assert info.value.__context__ is None


def test_a_component_whose_repr_empties_its_list_is_refused_naming_its_place():
    from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore
    import asyncio

    embedding = [1.0]

    class Emptying(float):
        def __repr__(self):
            embedding.clear()
            raise Fought("repr fought back")

    embedding.append(Emptying(math.nan))
    with pytest.raises(ValueError) as info:
        asyncio.run(InMemoryVectorStore().search(embedding, top_k=1))
    assert str(info.value).startswith("embedding[1] is <Emptying object>, which no similarity orders")
    assert embedding == []


def test_a_record_field_shows_a_hostile_value_in_its_own_words():
    from quarlo._bridge_testing import Sample

    with pytest.raises(TypeError) as info:
        Sample("a", count=Huge())
    assert str(info.value) == "Sample.count must be int, not Huge (" + "x" * 77 + "...)"
    with pytest.raises(TypeError, match=r"^Sample\.count must be int, not Reclassed$"):
        Sample("a", count=Reclassed())


# ---- results and reports ----


def _report_fields():
    rows = []
    for param in limits_walk.number_parameters():
        if limits_walk.is_report(param) and hasattr(param.target, "__field_types__"):
            rows.append(pytest.param(param, id=param.id))
    return rows


REPORT_FIELDS = _report_fields()

def test_the_walk_reaches_the_results_and_reports():
    found = {row.values[0].id for row in REPORT_FIELDS}
    assert len(found) > 80
    assert {"quarlo.runtime.workflow.contracts.WorkflowResult:nodes_executed",
            "quarlo.runtime.workflow.contracts.WorkflowResult:total_duration_ms",
            "quarlo.runtime.evaluation.types.models.EvaluationResult:overall_score",
            "quarlo.runtime.prediction.reporting.CalibrationReport:settlement_rate",
            "quarlo.tools.contracts.ToolRuntimeResult:retries"} <= found


def _assigned(param, value):
    """Sets the field on a record made with an ordinary value; the error, or None. Frozen: skipped."""
    made = param.call(1).made
    if made is None:
        return "unmade"
    try:
        setattr(made, param.name, value)
    except AttributeError as error:
        return "frozen" if type(error).__name__ == "FrozenInstanceError" else error
    except Exception as error:  # noqa: BLE001 - judged by the caller
        return error
    return None


@pytest.mark.parametrize("param", REPORT_FIELDS)
def test_a_result_field_keeps_what_it_is_given_or_its_type_refuses_it(param):
    count = limits_walk._int_only(param.annotation)
    ordinary = param.call(1).error
    for value in [True, "1"] + ([1.5] if count else []):
        shown = f"{param.id}={value!r}"
        outcome = param.call(value)
        if ordinary is not None:
            # The walk's filled-in neighbours fail the record whatever this field holds.
            assert type(outcome.error) is type(ordinary) and str(outcome.error) == str(ordinary), shown
            continue
        if outcome.error is None:
            assert outcome.made is not None and getattr(outcome.made, param.name) is value, shown
        else:
            assert isinstance(outcome.error, TypeError), f"{shown}: {outcome.error!r}"
            assert f".{param.name} must be " in str(outcome.error) and repr(value) in str(outcome.error), shown
        error = _assigned(param, value)
        if error not in ("frozen", "unmade", None):
            assert isinstance(error, TypeError) and f".{param.name} must be " in str(error), f"{shown} assigned: {error!r}"
    if not count and ordinary is None:
        outcome = param.call(math.nan)
        if outcome.error is not None:
            assert isinstance(outcome.error, ValueError) and f".{param.name} must be " in str(outcome.error), (
                f"{param.id}=nan: {outcome.error!r}")
            return
        made = outcome.made
        assert made is not None and math.isnan(getattr(made, param.name)), param.id
        for kept in (copy.copy(made), copy.deepcopy(made), pickle.loads(pickle.dumps(made))):
            assert math.isnan(getattr(kept, param.name)), param.id
