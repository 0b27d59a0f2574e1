"""The event record and the in-line event emitter."""
import asyncio
import re
from datetime import datetime

import pytest

import quarlo.events as events
from quarlo.events import Event, EventEmitter


def test_package_surface():
    assert events.__all__ == ["Event", "EventHandler", "EventEmitter"]
    import quarlo.events.base as base
    import quarlo.events.emitter as emitter
    assert events.Event is base.Event and events.EventEmitter is emitter.EventEmitter


def test_event_record_defaults_and_equality():
    a = Event("x")
    assert a.data == {} and a.data is not Event("x").data
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00", a.timestamp)
    parsed = datetime.fromisoformat(a.timestamp)
    assert parsed.utcoffset().total_seconds() == 0
    assert Event("x", {"k": 1}, "t") == Event(name="x", data={"k": 1}, timestamp="t")
    assert Event("x", {}, "t") != Event("x", {}, "u")
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize(
    "data, delivered",
    [(None, {"value": None}), (3, {"value": 3}), ("s", {"value": "s"}), ([1, 2], {"value": [1, 2]})],
)
async def test_non_dict_data_is_wrapped_under_value(data, delivered):
    em, seen = EventEmitter(), []
    em.on("e", lambda ev: seen.append(ev.data))
    await em.emit("e", data)
    assert seen == [delivered]


async def test_dict_data_is_the_callers_dict_and_one_event_per_emission():
    em, seen = EventEmitter(), []
    payload = {}

    def first(ev):
        ev.data["first"] = True
        seen.append(ev)

    async def second(ev):
        seen.append(ev)
        assert ev.data["first"]

    em.on("e", first)
    em.on("e", second)
    await em.emit("e", payload)
    assert payload == {"first": True}
    assert seen[0] is seen[1] and seen[0].data is payload and seen[0].name == "e"
    await em.emit("e", {})
    assert seen[2] is not seen[0]


async def test_unknown_name_and_exact_matching():
    em, seen = EventEmitter(), []
    em.on("a.b", seen.append)
    await em.emit("nobody")
    await em.emit("A.B")
    await em.emit("a")
    assert seen == []


async def test_async_handlers_run_strictly_in_registration_order():
    em, log = EventEmitter(), []

    async def slow(ev):
        log.append("slow start")
        await asyncio.sleep(0.01)
        log.append("slow end")

    em.on("e", slow)
    em.on("e", lambda ev: log.append("plain"))
    await em.emit("e")
    assert log == ["slow start", "slow end", "plain"]


async def test_off_by_identity_and_repeated_registrations():
    em, log = EventEmitter(), []

    def h(ev):
        log.append("h")

    em.on("e", h)
    em.on("e", lambda ev: log.append("other"))
    em.on("e", h)
    await em.emit("e")
    assert log == ["h", "other", "h"]
    em.off("e", lambda ev: None)  # not registered: nothing changes
    em.off("unknown", h)
    em.off("e", h)
    log.clear()
    await em.emit("e")
    assert log == ["other"]


async def test_off_with_an_equal_but_distinct_wrapper_removes_nothing():
    import functools

    em, log = EventEmitter(), []

    def base(tag, ev):
        log.append(tag)

    em.on("e", functools.partial(base, "p"))
    em.off("e", functools.partial(base, "p"))

    class Eq:
        def __eq__(self, other):
            return True

        __hash__ = object.__hash__

        def __call__(self, ev):
            log.append("eq")

    em.on("e", Eq())
    em.off("e", Eq())
    await em.emit("e")
    assert log == ["p", "eq"]


async def test_once_and_on_together():
    em, log = EventEmitter(), []

    def h(ev):
        log.append(1)

    em.on("e", h)
    em.once("e", h)
    await em.emit("e")
    await em.emit("e")
    assert log == [1, 1, 1]
    em.off("e", h)
    await em.emit("e")
    assert log == [1, 1, 1]


async def test_failing_handler_reaches_caller_and_stops_the_walk():
    em, log = EventEmitter(), []
    em.once("e", lambda ev: log.append("A"))

    def b(ev):
        raise ValueError("boom")

    em.on("e", b)
    em.on("e", lambda ev: log.append("C"))
    with pytest.raises(ValueError, match="boom"):
        await em.emit("e")
    assert log == ["A"]
    # A once handler that already ran is spent, even though a later handler failed.
    with pytest.raises(ValueError):
        await em.emit("e")
    assert log == ["A"]


async def test_failing_async_handler_error_is_the_same_object():
    em = EventEmitter()
    err = RuntimeError("x")

    async def h(ev):
        await asyncio.sleep(0)
        raise err

    em.on("e", h)
    with pytest.raises(RuntimeError) as info:
        await em.emit("e")
    assert info.value is err


async def test_once_handler_that_fails_stays_registered():
    em, calls = EventEmitter(), []

    def h(ev):
        calls.append(1)
        if len(calls) == 1:
            raise KeyError("first")

    em.once("e", h)
    with pytest.raises(KeyError):
        await em.emit("e")
    await em.emit("e")
    await em.emit("e")
    assert calls == [1, 1]


async def test_registration_during_emission_is_reached_and_off_during_walk_is_not_seen():
    em, log = EventEmitter(), []

    def late(ev):
        log.append("late")

    def adder(ev):
        log.append("adder")
        em.on("e", late)

    em.on("e", adder)
    await em.emit("e")
    assert log == ["adder", "late"]

    em2, log2 = EventEmitter(), []

    def second(ev):
        log2.append("second")

    def remover(ev):
        log2.append("remover")
        em2.off("e", second)

    em2.on("e", remover)
    em2.on("e", second)
    await em2.emit("e")  # the walk keeps the list it started with
    assert log2 == ["remover", "second"]
    await em2.emit("e")
    assert log2 == ["remover", "second", "remover"]


async def test_nested_emission_runs_to_completion_first():
    em, log = EventEmitter(), []

    async def outer(ev):
        log.append("outer start")
        await em.emit("inner")
        log.append("outer end")

    em.on("outer", outer)
    em.on("inner", lambda ev: log.append("inner"))
    await em.emit("outer")
    assert log == ["outer start", "inner", "outer end"]


async def test_on_filter():
    em, log = EventEmitter(), []

    async def handler(ev):
        await asyncio.sleep(0)
        log.append(ev.data["value"])

    def keep_even(ev):
        return ev.data["value"] % 2 == 0

    em.on_filter("n", keep_even, handler)
    for i in range(4):
        await em.emit("n", i)
    assert log == [0, 2]
    em.off("n", handler)
    em.off("n", keep_even)
    await em.emit("n", 6)
    assert log == [0, 2, 6]


async def test_filter_error_reaches_caller():
    em = EventEmitter()
    em.on_filter("n", lambda ev: 1 / 0, lambda ev: None)
    with pytest.raises(ZeroDivisionError):
        await em.emit("n")


async def test_emit_partitioned():
    em, seen = EventEmitter(), []
    em.on("p", lambda ev: seen.append(ev.data))
    await em.emit_partitioned("p", "k1")
    assert seen[-1] == {"value": None, "__partition_key": "k1"}
    assert list(seen[-1]) == ["value", "__partition_key"]
    original = {"__partition_key": "old", "a": 1}
    await em.emit_partitioned("p", "new", original)
    assert list(seen[-1].items()) == [("__partition_key", "new"), ("a", 1)]
    assert original == {"__partition_key": "old", "a": 1} and seen[-1] is not original
    await em.emit_partitioned("p", "k", {"a": 1})
    assert list(seen[-1]) == ["a", "__partition_key"]
    await em.emit_partitioned("p", "k", 5)
    assert seen[-1] == {"value": 5, "__partition_key": "k"}


async def test_cancellation_passes_through_a_handler():
    em = EventEmitter()
    started = asyncio.Event()

    async def h(ev):
        started.set()
        await asyncio.sleep(10)

    em.on("e", h)
    task = asyncio.create_task(em.emit("e"))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


def test_emit_is_a_coroutine_function():
    import inspect

    assert inspect.iscoroutinefunction(EventEmitter.emit)
    assert list(inspect.signature(EventEmitter.emit).parameters) == ["self", "event", "data"]


def test_handler_cycle_through_the_emitter_is_collected():
    import gc
    import weakref

    class Owner:
        def __init__(self):
            self.events = EventEmitter()
            self.events.on("e", self.handle)

        def handle(self, ev):
            pass

    owner = Owner()
    ref = weakref.ref(owner)
    del owner
    gc.collect()
    assert ref() is None
