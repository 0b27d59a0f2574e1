"""A provider step a user replaces runs on a thread of the pool for user code, never on a worker the
package's stores need: blocked steps hold up no store, a step that calls another provider and waits
for it finds a thread, and a step whose call was cancelled before it started never runs."""
import asyncio
import datetime as dt
import threading

import pytest

import quarlo._bridge_testing as b
from quarlo.core.types import Message
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord, MemoryType
from quarlo.providers import AnthropicProvider, GeminiProvider, OpenAICompatibleProvider
from loopback_server import closed_port_url

OPENAI_ANSWER = {"choices": [{"message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}]}
MESSAGES = [Message(role="user", content="hi")]
# A bound for waits that only a fault makes long (the steps never start, a call never ends).
FAULT = 20


def make_record(id):
    now = dt.datetime.now()
    return MemoryRecord(id=id, content="content of " + id, tenant="t1", created_at=now, updated_at=now,
                        memory_type=MemoryType.FACT, version=1, metadata={})


class Gate:
    """Steps that count themselves in and wait until released."""

    def __init__(self):
        self.lock = threading.Lock()
        self.started = 0
        self.release = threading.Event()
        self.reached = {}

    def enter(self):
        with self.lock:
            self.started += 1
            for n, event in self.reached.items():
                if self.started >= n:
                    event.set()
        self.release.wait(FAULT)

    async def wait_started(self, n):
        with self.lock:
            event = self.reached.setdefault(n, threading.Event())
            if self.started >= n:
                event.set()
        return await asyncio.to_thread(event.wait, FAULT)


def blocking_openai(gate):
    class Blocking(OpenAICompatibleProvider):
        def _request(self, path, payload):
            gate.enter()
            return OPENAI_ANSWER
    return Blocking("sk-test", base_url=closed_port_url())


async def test_a_store_write_goes_on_while_replaced_steps_block(tmp_path):
    gate = Gate()
    provider = blocking_openai(gate)
    calls = [asyncio.ensure_future(provider.chat(MESSAGES)) for _ in range(32)]
    store = SQLiteBackend(str(tmp_path / "memory.db"))
    try:
        assert await gate.wait_started(32), f"only {gate.started} of 32 steps started"
        await asyncio.wait_for(store.put(make_record("r1")), FAULT)
        assert (await store.get("r1", tenant="t1")).id == "r1"
        assert not gate.release.is_set() and not any(c.done() for c in calls)
    finally:
        gate.release.set()
        replies = await asyncio.gather(*calls)
        store.close()
    assert [r.text for r in replies] == ["ok"] * 32


@pytest.mark.parametrize("outer_calls", [32, 80])
async def test_a_step_that_waits_for_another_providers_call_finds_a_thread(outer_calls):
    loop = asyncio.get_running_loop()
    barrier = threading.Barrier(outer_calls, timeout=FAULT)

    class Inner(OpenAICompatibleProvider):
        def _request(self, path, payload):
            return {"choices": [{"message": {"content": "inner " + payload["messages"][0]["content"]}}]}

    inner = Inner("sk-test", base_url=closed_port_url())

    class Outer(OpenAICompatibleProvider):
        def _request(self, path, payload):
            barrier.wait()  # every outer step holds a thread before any inner call is made
            text = payload["messages"][0]["content"]
            reply = asyncio.run_coroutine_threadsafe(inner.chat([Message(role="user", content=text)]), loop)
            return {"choices": [{"message": {"content": reply.result(FAULT).text}}]}

    outer = Outer("sk-test", base_url=closed_port_url())
    replies = await asyncio.gather(*(outer.chat([Message(role="user", content=str(i))]) for i in range(outer_calls)))
    assert [r.text for r in replies] == [f"inner {i}" for i in range(outer_calls)]


async def test_cancelled_calls_whose_steps_had_not_started_never_run_them():
    cap = b.user_code_threads()["cap"]
    gate = Gate()
    provider = blocking_openai(gate)
    late = []

    class Late(OpenAICompatibleProvider):
        def _request(self, path, payload):
            late.append(payload)
            return OPENAI_ANSWER

    waiting = Late("sk-test", base_url=closed_port_url())
    held = [asyncio.ensure_future(provider.chat(MESSAGES)) for _ in range(cap)]
    try:
        assert await gate.wait_started(cap), f"only {gate.started} of {cap} steps started"
        queued = [asyncio.ensure_future(waiting.chat(MESSAGES)) for _ in range(40)]
        await asyncio.sleep(0)
        for call in queued + held:
            call.cancel()
        results = await asyncio.gather(*queued, *held, return_exceptions=True)
        assert all(isinstance(r, asyncio.CancelledError) for r in results)
    finally:
        gate.release.set()
    # Queued after the cancelled ones: once it has run, every one of them has left the queue.
    assert await b.call_on_worker(lambda: "after") == "after"
    assert late == [] and gate.started == cap


async def test_a_step_still_running_after_its_call_was_cancelled_reads_a_stores_private_state(tmp_path):
    store = SQLiteBackend(str(tmp_path / "memory.db"))
    await store.put(make_record("r1"))
    started, cancelled, finished = threading.Event(), threading.Event(), threading.Event()
    read = {}

    class Reading(OpenAICompatibleProvider):
        def _request(self, path, payload):
            try:
                started.set()
                cancelled.wait(FAULT)
                read["state"] = (store._lexicon_built, store._blends_served, store._vector_cache_size,
                                 store._vectors_data_version)
            except BaseException as e:
                read["error"] = e
            finally:
                finished.set()
            return OPENAI_ANSWER

    call = asyncio.ensure_future(Reading("sk-test", base_url=closed_port_url()).chat(MESSAGES))
    try:
        assert await asyncio.to_thread(started.wait, FAULT)
        call.cancel()
        with pytest.raises(asyncio.CancelledError):
            await call
    finally:
        cancelled.set()
        assert await asyncio.to_thread(finished.wait, FAULT)
        store.close()
    assert read == {"state": (False, 0, None, None)}


def anthropic_stream(gate):
    class Streaming(AnthropicProvider):
        def _stream_request(self, payload):
            gate.enter()
            yield "a"
            gate.enter()
            yield "b"
    return Streaming("sk-test", base_url=closed_port_url())


def gemini_request(gate):
    class Blocking(GeminiProvider):
        def _request(self, contents, **kwargs):
            gate.enter()
            return {"candidates": [{"content": {"parts": [{"text": "ok"}]}}]}
    return Blocking("AIza-test")


async def _pieces(stream):
    return "".join([piece async for piece in stream])


@pytest.mark.parametrize("make, call, expected", [
    (anthropic_stream, lambda p: _pieces(p.stream("hi")), "ab"),
    (gemini_request, lambda p: p.complete("hi"), "ok"),
], ids=["anthropic-stream-pulls", "gemini-request"])
async def test_every_adapters_replaced_steps_leave_the_stores_workers_free(tmp_path, make, call, expected):
    gate = Gate()
    provider = make(gate)
    calls = [asyncio.ensure_future(call(provider)) for _ in range(24)]
    store = SQLiteBackend(str(tmp_path / "memory.db"))
    try:
        assert await gate.wait_started(24), f"only {gate.started} of 24 steps started"
        await asyncio.wait_for(store.put(make_record("r1")), FAULT)
    finally:
        gate.release.set()
        replies = await asyncio.gather(*calls)
        store.close()
    assert replies == [expected] * 24
