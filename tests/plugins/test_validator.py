from types import SimpleNamespace

import pytest

from quarlo.plugins.validator import ManifestValidationResult, validate_manifest


def bounds(lo, hi=None):
    return SimpleNamespace(min_version=lo, max_version=hi)


@pytest.mark.parametrize(
    "engine, lo, hi, errors",
    [
        ("1.5.0", "2.0.0", None, ["min_version 2.0.0 is higher than engine version 1.5.0"]),
        ("3.1.0", "1.0.0", "3.0.0", ["max_version 3.0.0 is lower than engine version 3.1.0"]),
        ("2.0.0", "2.0.0", "2.0.0", []),
        ("2.0.0", "3.0.0", "1.0.0",
         ["min_version 3.0.0 is higher than engine version 2.0.0", "max_version 1.0.0 is lower than engine version 2.0.0"]),
        ("99.0.0", "1.0.0", None, []),
        ("1.2.3.4", "1.2.3", None, []),
        ("1.2.3.4", "1.2.4", None, ["min_version 1.2.4 is higher than engine version 1.2.3.4"]),
    ],
)
def test_bounds(engine, lo, hi, errors):
    result = validate_manifest(bounds(lo, hi), engine)
    assert result == ManifestValidationResult(is_valid=not errors, errors=errors)


@pytest.mark.parametrize(
    "engine, lo, hi, error",
    [
        ("1.0.0", "1.2", None, IndexError),
        ("2.0.0-beta", "1.0.0", None, ValueError),
        ("2.0.0-beta", "1.2", None, ValueError),  # the engine version is parsed first
        ("1.0.0", "0.9.0", "1.x", ValueError),
    ],
)
def test_unparseable_versions_raise(engine, lo, hi, error):
    with pytest.raises(error):
        validate_manifest(bounds(lo, hi), engine)


def test_result_record():
    a, b = ManifestValidationResult(True), ManifestValidationResult(True)
    assert a.errors == [] and a.errors is not b.errors
