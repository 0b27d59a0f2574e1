import logging

import pytest

import quarlo.observability.context as context_module
import quarlo.observability.logging as obs_logging
from quarlo.observability.context import observability_context
from quarlo.observability.logging.enhanced import ObservabilityLogger


class Capture(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def logger():
    log = ObservabilityLogger("quarlo.test.enhanced")
    handler = Capture()
    log.addHandler(handler)
    log.propagate = False
    log.setLevel(logging.DEBUG)
    log.captured = handler.records
    return log


def test_package_and_class():
    assert obs_logging.__all__ == ["enhanced"]
    assert issubclass(ObservabilityLogger, logging.Logger)
    assert ObservabilityLogger("x").level == logging.NOTSET
    assert ObservabilityLogger("y", logging.WARNING).level == logging.WARNING


def test_no_context_adds_nothing(logger):
    logger.info("plain %s", "text")
    (record,) = logger.captured
    assert record.getMessage() == "plain text"
    assert not hasattr(record, "trace_id") and not hasattr(record, "request_id")
    assert record.filename == "test_enhanced.py" and record.funcName == "test_no_context_adds_nothing"


def test_context_ids_are_stamped_and_the_callers_extra_wins(logger):
    extra = {"trace_id": "mine"}
    with observability_context(trace_id="t-1", request_id="r-1"):
        logger.warning("one")
        logger.warning("two", extra=extra)
    with observability_context(trace_id="t-2"):
        logger.error("three")
    one, two, three = logger.captured
    assert (one.trace_id, one.request_id) == ("t-1", "r-1")
    assert (two.trace_id, two.request_id) == ("mine", "r-1")
    assert extra == {"trace_id": "mine", "request_id": "r-1"}
    assert three.trace_id == "t-2" and three.request_id is None
    assert one.lineno != two.lineno and one.filename == "test_enhanced.py"


def test_a_failing_context_service_is_swallowed(logger, monkeypatch):
    def broken():
        raise RuntimeError("context service down")

    monkeypatch.setattr(context_module, "get_current_context", broken)
    logger.info("still logged")
    (record,) = logger.captured
    assert record.getMessage() == "still logged" and not hasattr(record, "trace_id")
