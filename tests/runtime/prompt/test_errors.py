import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.prompt import errors as e


@pytest.mark.parametrize("cls, attr, code", [
    (e.CompositionError, "component", "COMPOSITION_ERROR"),
    (e.TransformationError, "transformer", "TRANSFORMATION_ERROR"),
    (e.OptimizationError, "optimizer", "OPTIMIZATION_ERROR"),
    (e.ContextCollectionError, "source", "CONTEXT_COLLECTION_ERROR"),
])
def test_errors_of_one_subject(cls, attr, code):
    bare = cls("msg")
    assert (str(bare), bare.message, bare.code, bare.details, getattr(bare, attr)) == ("msg", "msg", code, {}, None)
    empty = cls("msg", "")
    assert getattr(empty, attr) == "" and empty.details == {}
    named = cls("msg", **{attr: "x"})
    assert named.details == {attr: "x"} and getattr(named, attr) == "x"
    assert isinstance(named, e.PromptRuntimeError) and isinstance(named, QuarloError)


def test_validation_error():
    err = e.ValidationError("bad")
    assert list(err.details.items()) == [("validator", None), ("severity", "error")]
    assert (err.validator, err.severity, err.code) == (None, "error", "VALIDATION_ERROR")


def test_token_limit_and_fixed_messages():
    err = e.TokenLimitExceededError(9000, 8000)
    assert str(err) == "Token limit exceeded: 9000 > 8000" and err.code == "TOKEN_LIMIT_EXCEEDED"
    assert list(err.details.items()) == [("token_count", 9000), ("limit", 8000)]
    assert str(e.TokenLimitExceededError(1, 2)) == "Token limit exceeded: 1 > 2"
    empty = e.EmptyPromptError()
    assert (str(empty), empty.code, empty.details) == ("Prompt is empty after composition", "EMPTY_PROMPT", {})
    missing = e.MissingComponentError("")
    assert (str(missing), missing.details, missing.code) == ("Required component '' is missing", {"component": ""},
                                                             "MISSING_COMPONENT")


def test_root_without_code():
    err = e.PromptRuntimeError("x")
    assert err.code == "UNKNOWN_ERROR" and err.details == {}
