"""Streamed answers hold no thread while they wait: many streams run at once beside ordinary calls,
a cancelled stream drops its connection, and a reader that lags holds the server back instead of
buffering without bound."""
import asyncio
import json
import threading

import pytest

from quarlo.providers import AnthropicProvider, GeminiProvider, OpenAICompatibleProvider

OPENAI_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
               b"Connection: close\r\n\r\n")


def openai_event(text):
    return ("data: " + json.dumps({"choices": [{"index": 0, "delta": {"content": text}}]}) + "\n\n").encode()


def anthropic_event(text):
    return ("event: content_block_delta\ndata: " + json.dumps(
        {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}}) + "\n\n").encode()


def gemini_event(text):
    return ("data: " + json.dumps({"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}}]}) +
            "\n\n").encode()


def chunked(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


class EventServer:
    """An asyncio server on loopback, on a thread of its own. Every request is answered by
    `script(send, reader)`, a coroutine that sends the answer (the request already read); the
    server counts the bytes it managed to send."""

    def __init__(self, script):
        self.script = script
        self.sent = 0
        self.hung_up = 0  # connections the client closed while a script waited for it
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait(10)

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)

        async def handle(reader, writer):
            try:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                if length:
                    await reader.readexactly(length)

                async def send(data):
                    writer.write(data)
                    await writer.drain()
                    self.sent += len(data)

                await self.script(send, reader)
                await writer.drain()
            except (ConnectionError, asyncio.IncompleteReadError):
                pass
            finally:
                writer.close()

        async def start():
            self.server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=1024)
            self.port = self.server.sockets[0].getsockname()[1]
            self.url = f"http://127.0.0.1:{self.port}/v1"
            ready.set()

        self.loop.run_until_complete(start())
        try:
            self.loop.run_forever()
        finally:
            self.loop.close()

    def call(self, fn):
        """Runs fn() on the server's loop and returns its result."""
        done = threading.Event()
        out = []
        self.loop.call_soon_threadsafe(lambda: (out.append(fn()), done.set()))
        done.wait(10)
        return out[0]

    def close(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


@pytest.fixture
def event_server():
    servers = []

    def start(script):
        servers.append(EventServer(script))
        return servers[-1]

    yield start
    for s in servers:
        s.close()


async def until(predicate, what, limit=30.0):
    """Waits (polling the loop) until predicate() holds; fails naming `what` past `limit` seconds."""
    loop = asyncio.get_running_loop()
    end = loop.time() + limit
    while not predicate():
        if loop.time() > end:
            pytest.fail(f"gave up waiting for {what}")
        await asyncio.sleep(0.01)


async def test_many_trickling_streams_run_at_once_beside_an_unrelated_call(event_server, standin):
    n = 200
    gate = None

    async def script(send, reader):
        await send(OPENAI_HEAD)
        for i in range(3):
            await send(chunked(openai_event(f"p{i} ")))
            await asyncio.sleep(0.01)
        await gate.wait()  # every stream holds here until the test opens the gate
        await send(chunked(openai_event("end")) + chunked(b"data: [DONE]\n\n") + b"0\r\n\r\n")

    server = event_server(script)
    gate = server.call(asyncio.Event)
    p = OpenAICompatibleProvider("k", base_url=server.url, max_retries=1)
    started = []

    async def read(i):
        pieces = []
        async for piece in p.stream(f"hi {i}"):
            pieces.append(piece)
            if len(pieces) == 3:
                started.append(i)
        return "".join(pieces)

    readers = [asyncio.ensure_future(read(i)) for i in range(n)]
    try:
        # Every stream is open and has read its first events while all of them wait on the server:
        # none holds a thread that the others would need.
        await until(lambda: len(started) == n, f"{n} streams to be open at once")
        standin.queue("/chat/completions", standin.json(200, standin.chat("fast")))
        other = OpenAICompatibleProvider("k", base_url=standin.url, max_retries=1)
        assert await asyncio.wait_for(other.complete("x"), 20) == "fast"
        assert not any(r.done() for r in readers)
    finally:
        server.loop.call_soon_threadsafe(gate.set)
    assert await asyncio.wait_for(asyncio.gather(*readers), 60) == ["p0 p1 p2 end"] * n


def anthropic(url):
    return AnthropicProvider("sk-ant-test", base_url=url, max_retries=1)


def gemini(url):
    return type("LocalGemini", (GeminiProvider,), {"BASE_URL": url})(api_key="AIza-test", max_retries=1)


def openai(url):
    return OpenAICompatibleProvider("k", base_url=url, max_retries=1)


@pytest.mark.parametrize("make, event", [(openai, openai_event), (anthropic, anthropic_event), (gemini, gemini_event)])
async def test_cancelling_the_reading_task_drops_the_connection(event_server, make, event):
    async def script(send, reader):
        await send(OPENAI_HEAD + chunked(event("a")))
        await reader.read()  # silent until the client hangs up
        server.hung_up += 1

    server = event_server(script)

    async def consume(pieces):
        async for piece in make(server.url).stream("hi"):
            pieces.append(piece)

    pieces = []
    task = asyncio.ensure_future(consume(pieces))
    await until(lambda: pieces == ["a"], "the first piece")
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The transfer ends at once: the server sees the connection close while it still waits.
    await until(lambda: server.hung_up == 1, "the client to close the connection")


@pytest.mark.parametrize("make, event", [(openai, openai_event), (anthropic, anthropic_event), (gemini, gemini_event)])
async def test_a_lagging_reader_holds_the_server_back(event_server, make, event):
    piece = "x" * (256 * 1024)
    count = 160  # 40 MiB of text in all
    data = chunked(event(piece))

    async def script(send, reader):
        await send(OPENAI_HEAD)
        for _ in range(count):
            await send(data)
        await send(b"0\r\n\r\n")

    server = event_server(script)
    stream = make(server.url).stream("hi")
    assert await stream.__anext__() == piece
    # The reader stops reading for a while: the client keeps a bounded buffer and pauses the
    # transfer, so the server can send only what that buffer and the sockets hold.
    before = -1
    while before != server.call(lambda: server.sent):
        before = server.call(lambda: server.sent)
        await asyncio.sleep(0.2)
    assert before < count * len(data) // 4, f"the server sent {before} bytes to a reader that took one piece"
    # Reading again resumes the transfer; nothing was lost.
    rest = [p async for p in stream]
    assert len(rest) == count - 1 and all(p == piece for p in rest)
