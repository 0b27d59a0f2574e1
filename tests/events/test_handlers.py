"""The logging event handler."""
import pytest

from quarlo.events import EventEmitter
from quarlo.events.handlers import LoggingHandler, create_logging_handler


class RecordingLogger:
    def __init__(self):
        self.calls = []

    def info(self, message, **fields):
        self.calls.append((message, fields))


async def test_each_event_is_one_info_call_with_the_data_itself():
    logger = RecordingLogger()
    em = EventEmitter()
    handler = create_logging_handler(logger)
    assert isinstance(handler, LoggingHandler) and handler._logger is logger
    em.on("lifecycle.running", handler)
    data = {"old_state": "ready"}
    await em.emit("lifecycle.running", data)
    await em.emit("lifecycle.running")
    (msg, fields), (msg2, fields2) = logger.calls
    assert msg == "event_lifecycle.running"
    assert fields["event_name"] == "lifecycle.running" and fields["event_data"] is data
    assert fields2["event_data"] == {"value": None}


async def test_empty_name_and_two_distinct_handlers():
    logger = RecordingLogger()
    em = EventEmitter()
    h1, h2 = create_logging_handler(logger), create_logging_handler(logger)
    assert h1 is not h2
    em.on("", h1)
    em.on("", h2)
    await em.emit("")
    assert [c[0] for c in logger.calls] == ["event_", "event_"]
    em.off("", h1)
    await em.emit("")
    assert len(logger.calls) == 3


async def test_logger_without_fields_fails_at_first_event():
    class Plain:
        def info(self, message):
            pass

    em = EventEmitter()
    em.on("e", LoggingHandler(Plain()))
    em.on("e", LoggingHandler(object()))
    with pytest.raises(TypeError):
        await em.emit("e")
