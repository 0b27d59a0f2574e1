"""A cancelled provider call stops its work: the transfer is aborted (the server sees the connection
close), a back-off wait ends with no further attempt, and no worker thread stays held."""
import asyncio
import socket
import threading
import time

import pytest

from quarlo.providers import AnthropicProvider, OpenAICompatibleProvider


class Silent:
    """Reads each request and never answers; records when the client closes the connection."""

    def __init__(self, first=b""):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}/v1"
        self.first = first  # sent before the silence (the start of a stream)
        self.lock = threading.Lock()
        self.opened = 0
        self.closed = 0
        self.all_closed = threading.Event()
        self.expected = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.opened += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            conn.settimeout(60)
            try:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += conn.recv(65536)
                if self.first:
                    conn.sendall(self.first)
                while conn.recv(65536):
                    pass
            except OSError:
                return
            with self.lock:
                self.closed += 1
                if self.closed >= self.expected:
                    self.all_closed.set()

    def wait_closed(self, n):
        with self.lock:
            self.expected = n
            if self.closed >= n:
                return True
        return self.all_closed.wait(20)

    def close(self):
        self.sock.close()


@pytest.fixture
def silent():
    s = Silent()
    yield s
    s.close()


def make(cls, url):
    return cls("sk-test", base_url=url, timeout=60, max_retries=1)


@pytest.mark.parametrize("cls", [OpenAICompatibleProvider, AnthropicProvider])
async def test_cancelled_calls_to_a_silent_server_free_their_workers(silent, standin, cls):
    n = 40  # more than the worker pool has threads
    calls = [asyncio.ensure_future(make(cls, silent.url).complete("hi")) for _ in range(n)]
    while silent.opened < n:
        await asyncio.sleep(0.01)
    for c in calls:
        c.cancel()
    await asyncio.gather(*calls, return_exceptions=True)
    loop = asyncio.get_running_loop()
    assert await loop.run_in_executor(None, silent.wait_closed, n)
    # An unrelated call finds a free worker (it would wait 60 s behind the silent calls otherwise).
    if cls is OpenAICompatibleProvider:
        standin.queue("/chat/completions", standin.json(200, standin.chat("fast")))
    else:
        standin.queue("/messages", standin.json(200, {"id": "msg_1", "type": "message", "role": "assistant",
                                                      "model": "m", "content": [{"type": "text", "text": "fast"}],
                                                      "stop_reason": "end_turn"}))
    assert await asyncio.wait_for(make(cls, standin.url).complete("x"), 20) == "fast"


async def test_cancelled_back_off_sends_no_further_attempt(standin, clock):
    standin.queue("/chat/completions", standin.json(503, {"e": 1}), standin.json(200, standin.chat("late")))
    p = OpenAICompatibleProvider("k", base_url=standin.url, max_retries=3)
    call = asyncio.ensure_future(p.complete("x"))
    while not clock.sleeping():  # the first attempt failed: its back-off waits on the test clock
        await asyncio.sleep(0.01)
    call.cancel()
    with pytest.raises(asyncio.CancelledError):
        await call
    clock.advance(60)  # past any back-off: a second attempt would be sent now
    await clock.settle()
    assert len(standin.requests) == 1


async def test_closing_a_stream_aborts_its_transfer():
    first = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
             b"%x\r\n%s\r\n" % (len(b'data: {"choices":[{"delta":{"content":"a"}}]}\n\n'),
                                b'data: {"choices":[{"delta":{"content":"a"}}]}\n\n'))
    s = Silent(first)
    try:
        stream = make(OpenAICompatibleProvider, s.url).stream("hi")
        assert await stream.__anext__() == "a"
        reader = asyncio.ensure_future(stream.__anext__())  # waits on the silent server
        await asyncio.sleep(0.05)
        reader.cancel()
        await asyncio.gather(reader, return_exceptions=True)
        await stream.aclose()
        assert await asyncio.get_running_loop().run_in_executor(None, s.wait_closed, 1)
    finally:
        s.close()


@pytest.mark.parametrize("cls", [OpenAICompatibleProvider, AnthropicProvider])
def test_exit_with_a_call_in_flight_does_not_wait_for_it(silent, cls):
    import os
    import subprocess
    import sys

    script = f"""
import asyncio, sys
from quarlo.providers import {cls.__name__} as P

async def main():
    asyncio.ensure_future(P("k", base_url={silent.url!r}, timeout=60, max_retries=1).complete("hi"))
    await asyncio.sleep(0.3)
    sys.exit(3)

asyncio.run(main())
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # Without the abort the interpreter would wait for the 60 s transfer before it exits.
    done = subprocess.run([sys.executable, "-c", script], env=env, timeout=30, capture_output=True)
    assert done.returncode == 3, done.stderr.decode()
    assert silent.opened == 1


def test_calls_work_in_a_forked_child(standin):
    import os

    standin.queue("/chat/completions", *[standin.json(200, standin.chat("yes"))] * 2)
    p = OpenAICompatibleProvider("k", base_url=standin.url, max_retries=1)
    assert asyncio.run(p.complete("parent")) == "yes"  # the I/O thread now runs in this process
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = 0 if asyncio.run(asyncio.wait_for(p.complete("child"), 10)) == "yes" else 2
        finally:
            os._exit(code)
    for _ in range(1000):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.02)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        pytest.fail("the forked child's call never completed")
    assert os.waitstatus_to_exitcode(status) == 0
