"""Pipeline debug tracing: disabled and enabled stages, the events they write and their order,
errors and cancellations passing through, and the real structured logger."""
import asyncio

import pytest

from quarlo.logging.base import Logger
from quarlo.memory.debug import DebugContext


class Recorder:
    """A stand-in Logger recording (level, event, fields); error() turns `error` into two fields."""

    def __init__(self):
        self.events = []

    def debug(self, event, **fields):
        self.events.append(("debug", event, fields))

    def error(self, event, error=None, **fields):
        if error is not None:
            fields["error"] = str(error)
            fields["error_type"] = type(error).__name__
        self.events.append(("error", event, fields))


def test_disabled_context_hands_out_noop_traces():
    log = Recorder()
    for ctx in (DebugContext(), DebugContext(False, log)):
        with ctx.stage("plan") as trace:
            trace.input(q="x")
            trace.output(n=1)
            trace.metric("k", 1)
            trace.error(ValueError("v"))
    assert log.events == []
    with pytest.raises(KeyError):
        with DebugContext(logger=log).stage("s"):
            raise KeyError("k")
    assert log.events == []


def test_enabled_stage_events_and_data():
    log = Recorder()
    with DebugContext(True, log).stage("retrieve") as trace:
        trace.input(query="cache", k=3)
        trace.input(query="second")
        trace.output()
        trace.metric("hits", 4)
        trace.metric("latency_ms", 999)
    assert [(lvl, ev) for lvl, ev, _ in log.events] == [
        ("debug", "retrieve_input"), ("debug", "retrieve_input"), ("debug", "retrieve_output"),
        ("debug", "retrieve_completed")]
    assert log.events[0][2] == {"query": "cache", "k": 3}
    done = log.events[-1][2]
    assert list(done) == ["latency_ms", "has_input", "has_output"]
    assert done["has_input"] is True and done["has_output"] is True
    assert done["latency_ms"] != 999 and round(done["latency_ms"], 2) == done["latency_ms"]
    assert trace._data["input"] == {"query": "second"} and trace._data["output"] == {}
    assert trace._data["metrics"] == {"hits": 4, "latency_ms": done["latency_ms"]}
    assert trace._data["stage"] == "retrieve"


def test_empty_stage_writes_only_completion():
    log = Recorder()
    with DebugContext(True, log).stage("noop"):
        pass
    [(level, event, fields)] = log.events
    assert (level, event, fields["has_input"], fields["has_output"]) == ("debug", "noop_completed", False, False)


def test_failing_body_logs_error_then_completion_and_reraises_the_same_object():
    log = Recorder()
    boom = ValueError("bad plan")
    with pytest.raises(ValueError) as info:
        with DebugContext(True, log).stage("plan") as trace:
            raise boom
    assert info.value is boom
    assert [(lvl, ev) for lvl, ev, _ in log.events] == [("error", "plan_error"), ("debug", "plan_completed")]
    assert log.events[0][2] == {"error": "bad plan", "error_type": "ValueError"}
    assert trace._data["error"] == {"type": "ValueError", "message": "bad plan"}


async def test_cancellation_is_not_recorded_and_continues(clock):
    log = Recorder()
    ctx = DebugContext(True, log)
    entered = asyncio.Event()

    async def body():
        with ctx.stage("slow"):
            entered.set()
            await asyncio.Event().wait()

    task = asyncio.ensure_future(body())
    await entered.wait()
    clock.advance(0.25)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert [(lvl, ev) for lvl, ev, _ in log.events] == [("debug", "slow_completed")]
    assert log.events[0][2]["latency_ms"] == 250.0


def test_enabled_without_logger_and_nested_stages():
    ctx = DebugContext(True)
    with pytest.raises(RuntimeError):
        with ctx.stage("a") as t:
            t.input(x=1)
            raise RuntimeError("x")
    assert t._data["error"]["type"] == "RuntimeError"
    log = Recorder()
    outer_ctx = DebugContext(True, log)
    with outer_ctx.stage("outer"):
        with outer_ctx.stage("inner"):
            pass
    assert [ev for _, ev, _ in log.events] == ["inner_completed", "outer_completed"]


def test_failing_logger_replaces_the_body_error_after_completion():
    class Failing(Recorder):
        def error(self, event, error=None, **fields):
            raise OSError("log sink down")

    log = Failing()
    with pytest.raises(OSError, match="log sink down"):
        with DebugContext(True, log).stage("s"):
            raise ValueError("body")
    assert [ev for _, ev, _ in log.events] == ["s_completed"]


def test_with_the_structured_logger():
    with DebugContext(True, Logger("memory.debug")).stage("embed") as trace:
        trace.input(texts=2)
    assert trace._data["input"] == {"texts": 2}
