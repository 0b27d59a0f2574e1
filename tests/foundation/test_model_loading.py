"""Optional local model loading."""
import logging

import pytest

import quarlo.foundation.model_loading as ml
from quarlo.foundation.model_loading import load_optional_model

LOGGER = "quarlo.foundation.model_loading"


class Builder:
    def __init__(self, *outcomes):
        self.outcomes = list(outcomes)
        self.calls = []

    def __call__(self, **settings):
        self.calls.append(settings)
        outcome = self.outcomes.pop(0)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome


def warnings(caplog):
    return [r for r in caplog.records if r.name == LOGGER and r.levelno == logging.WARNING]


def test_module_state():
    assert ml._CPU == "cpu" and ml.logger is logging.getLogger(LOGGER)


@pytest.mark.parametrize("value", [object(), None])
def test_first_build_result_is_returned_without_logging(caplog, value):
    build = Builder(value)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert load_optional_model(build, what="reranker 'm'") is value
    assert build.calls == [{}] and warnings(caplog) == []


def test_missing_library_warns_once_and_gives_none(caplog):
    build = Builder(ModuleNotFoundError("No module named 'sentence_transformers'"))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert load_optional_model(build, what="embedding model 'mini'") is None
    (record,) = warnings(caplog)
    assert record.msg == "%s unavailable: %s"
    assert record.args == ("embedding model 'mini'", "No module named 'sentence_transformers'")
    assert record.getMessage().startswith("embedding model 'mini' unavailable")
    assert build.calls == [{}]


def test_the_real_library_is_absent_here(caplog):
    def build(**settings):
        import sentence_transformers  # noqa: F401  (not installed on this machine)

        return sentence_transformers.SentenceTransformer("all-MiniLM-L6-v2", **settings)

    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert load_optional_model(build, what="embedding model 'all-MiniLM-L6-v2'") is None
    assert "unavailable" in warnings(caplog)[0].getMessage()


def test_retry_on_cpu_succeeds(caplog):
    model = object()
    build = Builder(RuntimeError("CUDA out of memory"), model)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert load_optional_model(build, what="cross-encoder 'x'") is model
    (record,) = warnings(caplog)
    assert record.msg == "%s failed to load on the default device (%s: %s); retrying on CPU"
    assert record.args == ("cross-encoder 'x'", "RuntimeError", "CUDA out of memory")
    assert build.calls == [{}, {"device": "cpu"}]


@pytest.mark.parametrize("second", [ValueError("still bad"), ImportError("gone")])
def test_both_builds_fail(caplog, second):
    build = Builder(OSError("disk"), second)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert load_optional_model(build, what="m") is None
    first, last = warnings(caplog)
    assert first.getMessage().endswith("retrying on CPU")
    assert last.msg == "%s could not be loaded on CPU either (%s: %s); continuing without it"
    assert last.args == ("m", type(second).__name__, str(second))


@pytest.mark.parametrize("signal", [KeyboardInterrupt(), SystemExit(3)])
def test_interrupt_and_exit_pass_through(caplog, signal):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(type(signal)):
            load_optional_model(Builder(signal), what="m")
    assert warnings(caplog) == []
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(type(signal)):
            load_optional_model(Builder(RuntimeError("x"), signal), what="m")
    assert [r.getMessage().endswith("retrying on CPU") for r in warnings(caplog)] == [True]


def test_what_is_keyword_only():
    with pytest.raises(TypeError):
        load_optional_model(Builder(1), "m")
