import itertools

import pytest

import quarlo.errors.base as base
from quarlo.runtime.prediction import errors

SUBCLASSES = [
    errors.PredictionValidationError,
    errors.PredictionNotFoundError,
    errors.PredictionStoreError,
    errors.PredictionComparatorError,
    errors.PredictionDerivationError,
]


def test_family_stands_outside_the_product_hierarchy():
    assert errors.PredictionError.__bases__ == (Exception,)
    for cls in SUBCLASSES:
        assert cls.__bases__ == (errors.PredictionError,)
        assert cls.__module__ == "quarlo.runtime.prediction.errors"
        assert not issubclass(cls, base.QuarloError)
    with pytest.raises(Exception):
        try:
            raise errors.PredictionValidationError("bad")
        except base.QuarloError:  # pragma: no cover - must not catch
            pytest.fail("QuarloError caught a prediction error")


@pytest.mark.parametrize("raised, handler", list(itertools.permutations(SUBCLASSES, 2)))
def test_siblings_do_not_catch_each_other(raised, handler):
    with pytest.raises(raised):
        try:
            raise raised("x")
        except handler:  # pragma: no cover - must not catch
            pytest.fail(f"{handler.__name__} caught {raised.__name__}")


def test_message_is_the_whole_payload():
    err = errors.PredictionStoreError("disk gone")
    assert str(err) == "disk gone" and err.args == ("disk gone",)
    assert str(errors.PredictionError()) == ""
    assert not hasattr(err, "code") and not hasattr(err, "details")
    with pytest.raises(errors.PredictionError):
        raise err
