"""The recording fakes of quarlo.testing.fakes."""
import pytest

from quarlo.testing.fakes import FakeCache, FakeEventEmitter, FakeLogger


def test_logger_records_each_call():
    log = FakeLogger()
    assert log.calls == [] and FakeLogger().calls is not log.calls
    log.info("a")
    log.error("b", error="boom", n=1)
    log.warning("c")
    log.debug("d", x=None)
    assert log.calls == [("info", "a", {}), ("error", "b", {"error": "boom", "n": 1}), ("warning", "c", {}),
                         ("debug", "d", {"x": None})]
    with pytest.raises(TypeError):
        log.error("e", ValueError())
    with pytest.raises(AttributeError):
        log.critical("x")


async def test_emitter_records_events_and_calls_nothing():
    em = FakeEventEmitter()
    calls = []
    em.on("e", calls.append)
    em.on("e", calls.append)
    data = {"k": 1}
    await em.emit("e", data)
    await em.emit("f")
    assert em.handlers == {"e": [calls.append, calls.append]} and calls == []
    assert em.events == [("e", data), ("f", None)] and em.events[0][1] is data
    with pytest.raises(AttributeError):
        em.once


def test_cache():
    cache = FakeCache()
    assert cache.get("k") is None
    cache.set("k", 1)
    cache.set("k", 2)
    assert cache.get("k") == 2
    cache.delete("k")
    cache.delete("absent")
    assert cache.get("k") is None
