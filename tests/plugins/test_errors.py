import pytest

from quarlo.errors.base import QuarloError
from quarlo.plugins import errors as pe
from quarlo.plugins.dependency import CircularDependencyError

PLAIN = [pe.PluginError, pe.PluginManifestError, pe.PluginValidationError, pe.PluginNotFoundError]


@pytest.mark.parametrize("cls", PLAIN)
def test_plain_kinds_take_the_callers_fields(cls):
    e = cls("boom")
    assert (str(e), e.message, e.code, e.details) == ("boom", "boom", "UNKNOWN_ERROR", {})
    given = {}
    assert cls("m", "X_CODE", given).details is not given
    details = {"k": 1}
    e = cls(message="m", code="X_CODE", details=details)
    assert e.code == "X_CODE" and e.details is details


@pytest.mark.parametrize(
    "cls, word, code",
    [(pe.PluginRejectedError, "rejected", "PLUGIN_REJECTED"), (pe.PluginBlockedError, "blocked", "PLUGIN_BLOCKED")],
)
@pytest.mark.parametrize("name, reason", [("o'neil", "too old"), ("x", ""), ("bad\ud800", "\x00nul")])
def test_turned_away_kinds_compose_their_fields(cls, word, code, name, reason):
    e = cls(name, reason)
    assert e.message == str(e) == f"Plugin '{name}' {word}: {reason}"
    assert e.code == code
    assert e.details == {"name": name, "reason": reason} and list(e.details) == ["name", "reason"]
    with pytest.raises(TypeError):
        cls(name, reason, "CODE")


def test_hierarchy():
    kinds = PLAIN[1:] + [pe.PluginRejectedError, pe.PluginBlockedError, CircularDependencyError]
    for cls in kinds:
        assert cls.__bases__ == (pe.PluginError,)
    assert issubclass(pe.PluginError, QuarloError)
    with pytest.raises(pe.PluginValidationError):
        try:
            raise pe.PluginValidationError("v")
        except pe.PluginManifestError:  # a sibling does not catch it
            pytest.fail("caught by a sibling")
    for cls in (pe.PluginRejectedError, pe.PluginBlockedError):
        assert not issubclass(cls, pe.PluginValidationError)
