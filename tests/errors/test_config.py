import pytest

from quarlo.errors.base import QuarloError
from quarlo.errors.config import ConfigError, ConfigValidationError
from quarlo.errors.middleware import MiddlewareError


@pytest.mark.parametrize("cls", [ConfigError, ConfigValidationError, MiddlewareError])
def test_built_like_the_root(cls):
    err = cls("m")
    assert (err.message, err.code, err.details, str(err)) == ("m", "UNKNOWN_ERROR", {}, "m")
    err = cls("m", code="CONFIG_VALIDATION_ERROR")
    assert err.code == "CONFIG_VALIDATION_ERROR"
    assert err.details == {}


def test_handlers():
    with pytest.raises(ConfigError):
        raise ConfigValidationError("m")
    with pytest.raises(MiddlewareError):
        try:
            raise MiddlewareError("m")
        except ConfigError:
            pytest.fail("a middleware error is no configuration error")
    for cls in (ConfigError, ConfigValidationError, MiddlewareError):
        with pytest.raises(QuarloError):
            raise cls("m")
        with pytest.raises(Exception):
            raise cls("m")
