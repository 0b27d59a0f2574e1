"""The middleware interface and pipeline."""
import asyncio
import inspect

import pytest

import quarlo.middleware as mw
from quarlo.errors.base import QuarloError
from quarlo.middleware import Middleware, MiddlewareError, MiddlewarePipeline
from quarlo.middleware.base import Handler


class Tag(Middleware):
    def __init__(self, name, log):
        self.name, self.log = name, log

    async def process(self, request, handler):
        self.log.append(f"{self.name} in")
        response = await handler(request)
        self.log.append(f"{self.name} out")
        return response


async def echo(request):
    return ("handled", request)


def test_surface_and_error():
    assert mw.__all__ == ["Middleware", "MiddlewareError", "MiddlewarePipeline"]
    assert not hasattr(mw, "Handler") and Handler is not None
    err = MiddlewareError("m")
    assert isinstance(err, QuarloError) and err.code == "UNKNOWN_ERROR" and err.details == {} and str(err) == "m"
    assert MiddlewareError("m", "C", {"a": 1}).details == {"a": 1}


def test_middleware_is_abstract():
    with pytest.raises(TypeError):
        Middleware()

    class Incomplete(Middleware):
        pass

    with pytest.raises(TypeError, match="process"):
        Incomplete()
    assert inspect.iscoroutinefunction(Middleware.process)


async def test_empty_pipeline_calls_handler_and_accepts_plain_values():
    p = MiddlewarePipeline()
    assert await p.execute(1, echo) == ("handled", 1)
    assert await p.execute(2, lambda r: r * 10) == 20


async def test_order_first_added_is_outermost():
    log = []
    p = MiddlewarePipeline()
    p.add(Tag("A", log))
    p.add(Tag("B", log))

    async def handler(request):
        log.append("H")
        return request

    assert await p.execute("r", handler) == "r"
    assert log == ["A in", "B in", "H", "B out", "A out"]


async def test_short_circuit_replacement_and_double_call():
    class Stop(Middleware):
        async def process(self, request, handler):
            return "stopped"

    class Replace(Middleware):
        async def process(self, request, handler):
            return await handler({"replaced": request})

    class Twice(Middleware):
        async def process(self, request, handler):
            return [await handler(request), await handler(request)]

    calls = []

    async def handler(request):
        calls.append(request)
        return len(calls)

    p = MiddlewarePipeline()
    p.add(Stop())
    p.add(Replace())
    assert await p.execute(1, handler) == "stopped" and calls == []
    p.remove(p.middleware[0])
    assert await p.execute(1, handler) == 1 and calls == [{"replaced": 1}]
    p2 = MiddlewarePipeline()
    p2.add(Twice())
    assert await p2.execute("x", handler) == [2, 3]


async def test_same_object_twice_and_remove_by_identity():
    log = []
    a = Tag("A", log)
    p = MiddlewarePipeline()
    p.add(a)
    p.add(a)
    await p.execute(0, echo)
    assert log == ["A in", "A in", "A out", "A out"]
    p.remove(Tag("A", log))
    p.remove(object())
    assert p.middleware == [a, a]
    p.remove(a)
    assert p.middleware == []


def test_middleware_property_is_a_fresh_copy():
    p = MiddlewarePipeline()
    m = Tag("A", [])
    p.add(m)
    got = p.middleware
    got.append("junk")
    assert p.middleware == [m] and p.middleware is not p.middleware


async def test_errors_pass_through_and_can_be_caught():
    async def failing(request):
        raise KeyError("inner")

    class Catch(Middleware):
        async def process(self, request, handler):
            try:
                return await handler(request)
            except KeyError:
                return "recovered"

    log = []
    p = MiddlewarePipeline()
    p.add(Tag("A", log))
    with pytest.raises(KeyError):
        await p.execute(0, failing)
    assert log == ["A in"]
    p.add(Catch())
    assert await p.execute(0, failing) == "recovered"


async def test_add_during_request_applies_from_next_call():
    log = []
    p = MiddlewarePipeline()

    class Adder(Middleware):
        async def process(self, request, handler):
            p.add(Tag("late", log))
            return await handler(request)

    p.add(Adder())
    await p.execute(0, echo)
    assert log == []
    await p.execute(0, echo)
    assert log == ["late in", "late out"]


async def test_concurrent_executes_share_the_middleware():
    class Sleepy(Middleware):
        async def process(self, request, handler):
            await asyncio.sleep(0.01)
            return await handler(request)

    p = MiddlewarePipeline()
    p.add(Sleepy())
    results = await asyncio.gather(*(p.execute(i, echo) for i in range(20)))
    assert results == [("handled", i) for i in range(20)]


async def test_wrap_step():
    from quarlo.middleware.pipeline import _wrap

    log = []
    step = _wrap(Tag("W", log), echo)
    assert await step(5) == ("handled", 5) and log == ["W in", "W out"]


async def test_plain_process_result_is_used_as_it_is():
    class Plain(Middleware):
        def process(self, request, handler):
            return "plain"

    p = MiddlewarePipeline()
    p.add(Plain())
    assert await p.execute(0, echo) == "plain"


def test_middleware_cycle_through_the_pipeline_is_collected():
    import gc
    import weakref

    class Owning(Middleware):
        def __init__(self):
            self.pipeline = MiddlewarePipeline()
            self.pipeline.add(self)

        async def process(self, request, handler):
            return await handler(request)

    m = Owning()
    ref = weakref.ref(m)
    del m
    gc.collect()
    assert ref() is None
