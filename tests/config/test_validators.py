"""Production checks of a configuration."""
from types import SimpleNamespace

import pytest

from quarlo.config.base import Environment
from quarlo.config.validators import validate_production_config


def _config(environment=Environment.PRODUCTION, debug=False, level="INFO"):
    return SimpleNamespace(environment=environment, debug=debug, logging=SimpleNamespace(level=level))


@pytest.mark.parametrize("config, expected", [
    (_config(), []),
    (_config(debug=True, level="DEBUG"), ["Debug mode is enabled in production", "Log level is DEBUG in production"]),
    (_config(debug=1), ["Debug mode is enabled in production"]),
    (_config(environment=Environment.DEVELOPMENT, debug=True, level="DEBUG"), []),
])
def test_warnings(config, expected):
    assert validate_production_config(config) == expected


class _NoTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")


def test_debug_without_truth_value_raises_its_own_error():
    with pytest.raises(ZeroDivisionError, match="no truth value"):
        validate_production_config(_config(debug=_NoTruth()))
