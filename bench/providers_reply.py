"""Non-streamed chat replies of the OpenAI-compatible adapter against a plain asyncio client.

quarlo: OpenAICompatibleProvider.chat(), over its own HTTP client (one kept-alive connection).
Peer: the usual asyncio client written without a library, the best plain Python: one kept-alive
connection made with asyncio.open_connection, the request json.dumps'd and written, the status
line and headers read with readline, the body with readexactly, json.loads, and the response built
as slotted records (text, tool calls, usage, finish reason, raw) by the same reading of the answer.
The peer sets no time-out and makes no retry; quarlo's calls carry both (60 s an attempt, 3 attempts).

Both talk to one loopback server in a process of its own (so its work is counted on neither side),
which answers every request with the same bytes: a chat-completions answer of about 1 KB (a plain
text reply), 77 KB (410 logprob entries) or 780 KB (4,200 entries). Rounds alternate between the
two sides, the one that goes first changing from round to round, and after every round the bench
checks that both gave the same records and the same raw answer. Every call counts, those that hold
a garbage collection included.

Figures, side by side:
1. Instructions per call (INSTRUCTIONS=1, or `instructions` as the first argument): callgrind runs of
   two lengths per side and size, their difference over the difference of calls, so start-up and
   the first connection cancel; the whole client process is counted (quarlo's HTTP I/O thread too).
2. Wall time per call, best and median of alternating rounds (the machine's load is printed beside
   them: on a shared machine the instruction counts are the figure to go by).
3. The longest step of the event loop while 780 KB replies are read: the thread CPU time of each loop
   callback, the time the cyclic collector spent inside the callback taken out (and shown apart). The
   replies are kept until the count is over, so freeing one (the caller's step) is not counted.

4. The longest step of the event loop around one long line of 3 million values (integers past 64
   bits, NaN, -0.0, lone surrogates, floats; about 36 MB): (a) a reply whose body is that line, read
   whole; (b) three such replies read at once and cancelled half way (once the process holds a
   million more objects, or when they are done), counted until what they built is let go; (c) a
   stream whose one long line carries those values beside its text piece, read end to end; (d) three
   such streams cancelled 30 ms after their short pieces came, while the long line is on its way. The peer here reads the same bytes the plain
   way at its best setting: the chat client above with a stream reader limit past the line's length
   (no pausing of the socket), json.loads of the body; for the stream, asyncio streams, readline and
   json.loads per event. Each round checks both sides gave the same values (the replies' raw answers
   compared as json.dumps text, NaN and -0.0 included). The stream's line holds 1 million values (about
   14 MB: the client takes lines of up to 16 MiB). Every step counts, collections included.

Goals: instructions per call at most the plain client's at 1 KB and at 77 KB (ratio <= 1.0), and no
loop step over 2.5 ms net of collections while a 780 KB reply is read, nor around a long line.

    python3 bench/providers_reply.py                       the whole benchmark
    python3 bench/providers_reply.py instructions          the callgrind figures only
    python3 bench/providers_reply.py line                  the long-line figures only
    python3 bench/providers_reply.py calls quarlo|plain SIZE N PORT   N calls of one side, untimed
    python3 bench/providers_reply.py serve SIZE           the server (prints its port)
"""
import asyncio
import contextlib
import gc
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

from _peers import alternate, asyncio_sse_data

SIZES = {"1k": 0, "77k": 410, "780k": 4200}  # logprob entries of the answer
HERE = pathlib.Path(__file__).resolve()
MESSAGES = [("system", "You are a careful assistant."), ("user", "What is the weather in Zurich today?")]


def answer(entries):
    """The chat-completions answer with `entries` logprob entries (about 185 bytes each)."""
    text = ("It is 21 degrees and clear in Zurich this afternoon, with a light wind from the west. " * 5).strip()
    choice = {"index": 0, "message": {"role": "assistant", "content": text, "refusal": None},
              "logprobs": None, "finish_reason": "stop"}
    if entries:
        content = []
        for i in range(entries):
            token = f" tok{i % 97}"
            content.append({"token": token, "logprob": -0.000123456789 * (i % 1000) - 0.01,
                            "bytes": list(token.encode()),
                            "top_logprobs": [{"token": f" alt{i % 13}", "logprob": -1.52345678 - i % 7 / 10,
                                              "bytes": list(f" alt{i % 13}".encode())}]})
        choice["logprobs"] = {"content": content, "refusal": None}
    return {"id": "chatcmpl-9f1c2e", "object": "chat.completion", "created": 1767225600, "model": "gpt-4o-mini-2024-07-18",
            "choices": [choice],
            "usage": {"prompt_tokens": 23, "completion_tokens": 164, "total_tokens": 187,
                      "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0},
                      "completion_tokens_details": {"reasoning_tokens": 0, "audio_tokens": 0,
                                                    "accepted_prediction_tokens": 0, "rejected_prediction_tokens": 0}},
            "service_tier": "default", "system_fingerprint": "fp_0ba0d124f1"}


# --- the server ---------------------------------------------------------------------------------

LINE_VALUES = 3_000_000
# Integers past 64 bits, the spelled constants, -0.0, lone surrogates and floats, one after another.
LINE_KINDS = ("18446744073709551617", "NaN", "-0.0", '"\\ud800x"', "2.5e-3", "-340282366920938463463374607431768211457",
              "Infinity", '"\\udfff"', "1.0000000000000002", "-Infinity")


# A stream's line: as long as the client takes (its limit is 16 MiB a line).
STREAM_VALUES = 1_000_000


def long_values(n=LINE_VALUES):
    return "[" + ", ".join(LINE_KINDS[i % len(LINE_KINDS)] for i in range(n)) + "]"


def long_reply():
    """A chat answer on one line whose "extra" member holds the long line's values."""
    head = json.dumps(answer(0))[:-1]
    return (head + ', "extra": ' + long_values() + "}").encode()


def long_stream():
    """A chat stream of short events around one event that carries the long line's values."""
    def event(text, extra=None):
        chunk = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1700000000, "model": "m",
                 "choices": [{"index": 0, "delta": {"content": text}, "finish_reason": None}]}
        data = json.dumps(chunk)
        if extra is not None:
            data = data[:-1] + ', "extra": ' + extra + "}"
        return "data: " + data + "\n\n"
    events = [event(f"tok{i} ") for i in range(3)] + [event("long ", long_values(STREAM_VALUES))]
    events += [event(f"tok{i} ") for i in range(3, 6)] + ["data: [DONE]\n\n"]
    return "".join(events).encode()


async def serve(size):
    if size == "line":
        body, kind = long_reply(), "application/json"
    elif size == "stream":
        body, kind = long_stream(), "text/event-stream"
    else:
        body, kind = json.dumps(answer(SIZES[size])).encode(), "application/json"
    reply = (f"HTTP/1.1 200 OK\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n"
             "Connection: keep-alive\r\n\r\n").encode() + body

    async def handle(reader, writer):
        try:
            while True:
                length = 0
                line = await reader.readline()
                if not line:
                    return
                while True:
                    line = await reader.readline()
                    if line in (b"\r\n", b"\n", b""):
                        break
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                await reader.readexactly(length)
                writer.write(reply)
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def start_server(size):
    proc = subprocess.Popen([sys.executable, str(HERE), "serve", size], stdout=subprocess.PIPE, text=True)
    return proc, int(proc.stdout.readline())


# --- the peer -------------------------------------------------------------------------------------

class PlainUsage:
    __slots__ = ("input_tokens", "output_tokens", "total_tokens")

    def __init__(self, input_tokens=0, output_tokens=0, total_tokens=0):
        self.input_tokens, self.output_tokens, self.total_tokens = input_tokens, output_tokens, total_tokens


class PlainToolCall:
    __slots__ = ("id", "name", "arguments")

    def __init__(self, id, name, arguments):
        self.id, self.name, self.arguments = id, name, arguments


class PlainResponse:
    __slots__ = ("text", "tool_calls", "usage", "finish_reason", "raw")

    def __init__(self, text, tool_calls, usage, finish_reason, raw):
        self.text, self.tool_calls, self.usage, self.finish_reason, self.raw = text, tool_calls, usage, finish_reason, raw


class PlainChat:
    """The plain asyncio client: one kept-alive connection, json.dumps / json.loads, slotted records."""

    def __init__(self, port, model="gpt-4o-mini", limit=2 ** 16):
        self.port, self.model, self.limit = port, model, limit
        self.reader = self.writer = None

    async def chat(self, messages):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port, limit=self.limit)
        body = json.dumps({"model": self.model, "messages": [{"role": r, "content": c} for r, c in messages]}).encode()
        self.writer.write(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(body) + body)
        await self.writer.drain()
        reader = self.reader
        status = await reader.readline()
        if not status.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(f"unexpected status {status!r}")
        length = 0
        while True:
            line = await reader.readline()
            if line == b"\r\n":
                break
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
        raw = json.loads(await reader.readexactly(length))
        return parse(raw)

    def close(self):
        if self.writer is not None:
            self.writer.close()


def parse(raw):
    choices = raw.get("choices")
    choice = choices[0] if choices is not None else {}
    message = choice.get("message", {})
    tool_calls = None
    if message.get("tool_calls"):
        tool_calls = [PlainToolCall(str(c.get("id", "")), c["function"]["name"],
                                    json.loads(c["function"].get("arguments") or "{}")) for c in message["tool_calls"]]
    usage_raw = raw.get("usage") or {}
    usage = PlainUsage(usage_raw.get("prompt_tokens", 0), usage_raw.get("completion_tokens", 0),
                       usage_raw.get("total_tokens", 0))
    finish = choice.get("finish_reason") or "stop"
    if tool_calls and finish == "stop":
        finish = "tool_calls"
    return PlainResponse(message.get("content"), tool_calls, usage, finish, raw)


def fields(r):
    u = r.usage
    calls = None if r.tool_calls is None else [(c.id, c.name, c.arguments) for c in r.tool_calls]
    return (r.text, calls, (u.input_tokens, u.output_tokens, u.total_tokens), r.finish_reason, r.raw)


# --- the sides ------------------------------------------------------------------------------------

class Side:
    def __init__(self, name, port):
        self.name = name
        if name == "quarlo":
            from quarlo.core.types import Message
            from quarlo.providers import OpenAICompatibleProvider
            self.provider = OpenAICompatibleProvider("sk-bench", base_url=f"http://127.0.0.1:{port}/v1")
            self.messages = [Message(role=r, content=c) for r, c in MESSAGES]
            self.chat = lambda: self.provider.chat(self.messages)
        else:
            self.client = PlainChat(port)
            self.chat = lambda: self.client.chat(MESSAGES)

    async def calls(self, n):
        chat = self.chat
        last = None
        for _ in range(n):
            last = await chat()
        return last

    def close(self):
        if self.name == "plain":
            self.client.close()


async def untimed(side, n, port):
    s = Side(side, port)
    await s.calls(n)
    s.close()


def instructions_per_call(side, size, port, short, long):
    counts = []
    for n in (short, long):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "callgrind.out"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, str(HERE),
                            "calls", side, size, str(n), str(port)], check=True, capture_output=True)
            counts.append(int(re.search(r"^summary:\s+(\d+)", out.read_text(), re.M).group(1)))
    return (counts[1] - counts[0]) / (long - short)


def instructions():
    print("instructions per call (callgrind; difference of two run lengths, whole client process):")
    runs = {"1k": (100, 300), "77k": (10, 30)}
    for size, (short, long) in runs.items():
        proc, port = start_server(size)
        try:
            got = {side: instructions_per_call(side, size, port, short, long) for side in ("quarlo", "plain")}
        finally:
            proc.terminate()
            proc.wait()
        ratio = got["quarlo"] / got["plain"]
        print(f"  {size:>4} reply: quarlo {fmt_count(got['quarlo'])}  plain {fmt_count(got['plain'])}  "
              f"ratio {ratio:.2f} (goal <= 1.0: {'met' if ratio <= 1.0 else 'NOT met'})")


def fmt_count(n):
    return f"{n / 1e6:7.2f}M" if n >= 1e6 else f"{n / 1e3:7.1f}k"


# --- loop steps -----------------------------------------------------------------------------------

class Steps:
    """Thread CPU time of every callback the event loop runs; the longest, with and without the time
    the cyclic collector spent inside it."""

    def __init__(self):
        self.worst = self.worst_net = 0.0
        self.gc_time = 0.0
        self._gc_start = None
        self._run = asyncio.events.Handle._run
        steps = self

        def on_gc(phase, info):
            if phase == "start":
                steps._gc_start = time.thread_time()
            elif steps._gc_start is not None:
                steps.gc_time += time.thread_time() - steps._gc_start
                steps._gc_start = None

        def timed_run(handle):
            t0, g0 = time.thread_time(), steps.gc_time
            steps._run(handle)
            took = time.thread_time() - t0
            steps.worst = max(steps.worst, took)
            steps.worst_net = max(steps.worst_net, took - (steps.gc_time - g0))

        self._on_gc = on_gc
        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    def close(self):
        asyncio.events.Handle._run = self._run
        gc.callbacks.remove(self._on_gc)


def loop_steps(loop, sides, calls):
    """The longest steps while `calls` replies are read by each side. The replies are kept until the
    count is over: freeing a reply of 150,000 values is the caller's step, whoever read it."""
    out = {}
    for side in sides.values():
        loop.run_until_complete(side.calls(2))  # warm
        kept = []

        async def read():
            for _ in range(calls):
                kept.append(await side.chat())

        steps = Steps()
        try:
            loop.run_until_complete(read())
        finally:
            steps.close()
        kept.clear()
        out[side.name] = (steps.worst * 1e3, steps.worst_net * 1e3)
    return out


# --- long lines -----------------------------------------------------------------------------------

PLAIN_LIMIT = 2 ** 27  # past the long line: the peer's socket is never paused for it


def same_raw(a, b):
    return json.dumps(a) == json.dumps(b)


def line_sides(port):
    from quarlo.core.types import Message
    from quarlo.providers import OpenAICompatibleProvider
    provider = OpenAICompatibleProvider("sk-bench", base_url=f"http://127.0.0.1:{port}/v1")
    messages = [Message(role=r, content=c) for r, c in MESSAGES]

    async def plain():
        # A connection of its own for each call: a call cancelled half way leaves its reply unread.
        client = PlainChat(port, limit=PLAIN_LIMIT)
        try:
            return await client.chat(MESSAGES)
        finally:
            client.close()

    return {"quarlo": lambda: provider.chat(messages), "plain": plain}


def counted(loop, coro_fn):
    """Runs coro_fn() to its end on `loop`; returns (its result, longest step, longest net of
    collections), in ms."""
    steps = Steps()
    try:
        got = loop.run_until_complete(coro_fn())
    finally:
        steps.close()
    return got, steps.worst * 1e3, steps.worst_net * 1e3


async def cancel_and_release(tasks, blocks):
    """Cancels the tasks not yet done, then waits (up to a minute) until the process holds at most
    `blocks` allocated blocks again, as what they made is let go; returns how many were cut."""
    cut = sum(1 for t in tasks if not t.done())
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    tasks.clear()
    deadline = time.monotonic() + 60
    while sys.getallocatedblocks() > blocks and time.monotonic() < deadline:
        await asyncio.sleep(0.001)
    return cut


async def cancelled_calls(start, rise, n=3):
    """Starts `n` calls of `start`, cancels them once the process holds `rise` more blocks (or they
    are done), then waits until what they made is let go (the count back within 1 % of its rise);
    returns how many were cancelled before their end."""
    base = sys.getallocatedblocks()
    tasks = [asyncio.ensure_future(start()) for _ in range(n)]
    while sys.getallocatedblocks() < base + rise and not all(t.done() for t in tasks):
        await asyncio.sleep(0)
    return await cancel_and_release(tasks, base + rise // 100)


async def quarlo_pieces(port):
    from quarlo.providers import OpenAICompatibleProvider
    provider = OpenAICompatibleProvider("sk-bench", base_url=f"http://127.0.0.1:{port}/v1")
    async with contextlib.aclosing(provider.stream("hi")) as pieces:
        async for piece in pieces:
            yield piece


async def plain_pieces(port):
    payload = {"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": True}
    async with contextlib.aclosing(asyncio_sse_data(port, "/v1/chat/completions", payload, limit=PLAIN_LIMIT)) as events:
        async for data in events:
            if data == "[DONE]":
                break
            if data:
                text = json.loads(data).get("choices", [{}])[0].get("delta", {}).get("content")
                if text:
                    yield str(text)


async def whole_stream(read):
    async with contextlib.aclosing(read()) as pieces:
        return [piece async for piece in pieces]


async def cancelled_streams(read, n=3):
    """Starts `n` streams, cancels them 30 ms after each has its three short pieces (the long line on
    its way or being decoded), and waits until what they made is let go; returns how many were
    cancelled before their end."""
    base = sys.getallocatedblocks()
    loop = asyncio.get_running_loop()
    shorts = [loop.create_future() for _ in range(n)]

    async def one(short):
        async with contextlib.aclosing(read()) as pieces:
            got = 0
            async for _ in pieces:
                got += 1
                if got == 3:
                    short.set_result(None)
        return True

    tasks = [asyncio.ensure_future(one(f)) for f in shorts]
    await asyncio.gather(*shorts)
    await asyncio.sleep(0.03)
    return await cancel_and_release(tasks, base + 50_000)


def long_line(rounds=3):
    """The longest loop steps around the long line, each side's worst over `rounds` alternating rounds."""
    print(f"longest loop step around one line of {LINE_VALUES:,} values ({STREAM_VALUES:,} in a stream; thread CPU "
          f"of one callback, worst of {rounds} alternating rounds):")
    worst = {}

    def note(case, name, got):
        w = worst.setdefault((case, name), [0.0, 0.0])
        w[0], w[1] = max(w[0], got[0]), max(w[1], got[1])

    proc, port = start_server("line")
    loop = asyncio.new_event_loop()
    try:
        sides = line_sides(port)
        for r in range(rounds):
            results = {}
            for name in (list(sides) if r % 2 == 0 else list(sides)[::-1]):
                response, *ms = counted(loop, sides[name])
                results[name] = response
                note("reply", name, ms)
                del response
                gc.collect()
                cut, *ms = counted(loop, lambda: cancelled_calls(sides[name], 1_000_000))
                note(f"3 replies cancelled half way", name, ms)
                worst.setdefault(("cut", name), []).append(cut)
            q, p = fields(results["quarlo"]), fields(results["plain"])
            assert q[:4] == p[:4] and same_raw(q[4], p[4]), "the sides differ on the long reply"
            results.clear()
            gc.collect()
    finally:
        loop.close()
        proc.terminate()
        proc.wait()
    proc, port = start_server("stream")
    loop = asyncio.new_event_loop()
    try:
        reads = {"quarlo": lambda: quarlo_pieces(port), "plain": lambda: plain_pieces(port)}
        for r in range(rounds):
            results = {}
            for name in (list(reads) if r % 2 == 0 else list(reads)[::-1]):
                results[name], *ms = counted(loop, lambda: whole_stream(reads[name]))
                note("stream", name, ms)
                gc.collect()
                cut, *ms = counted(loop, lambda: cancelled_streams(reads[name]))
                note("3 streams cancelled on their long line", name, ms)
                worst.setdefault(("cut stream", name), []).append(cut)
            assert results["quarlo"] == results["plain"], "the sides differ on the long stream"
    finally:
        loop.close()
        proc.terminate()
        proc.wait()
    for case in ("reply", "3 replies cancelled half way", "stream", "3 streams cancelled on their long line"):
        print(f"  {case}:")
        for name in ("quarlo", "plain"):
            total, net = worst[(case, name)]
            goal = f"  goal <= 2.5 ms: {'met' if total <= 2.5 else 'NOT met'}" if name == "quarlo" else ""
            extra = ""
            if case.startswith("3 "):
                cuts = worst[("cut" if "replies" in case else "cut stream", name)]
                extra = f"  (cut before their end: {sum(cuts)} of {3 * rounds})"
            print(f"    {name:6} {total:8.2f} ms ({net:.2f} ms net of collections){goal}{extra}")


# --- the whole benchmark --------------------------------------------------------------------------

def wall(size, rounds, calls):
    proc, port = start_server(size)
    loop = asyncio.new_event_loop()
    sides = {name: Side(name, port) for name in ("quarlo", "plain")}
    try:
        def check(results):
            assert fields(results["quarlo"]) == fields(results["plain"]), f"the sides differ on the {size} reply"

        for side in sides.values():
            loop.run_until_complete(side.calls(5))
        got = alternate({name: (lambda s=s: loop.run_until_complete(s.calls(calls))) for name, s in sides.items()},
                        rounds, check)
        steps = loop_steps(loop, sides, calls) if size == "780k" else None
    finally:
        for side in sides.values():
            side.close()
        loop.close()
        proc.terminate()
        proc.wait()
    return {name: (best / calls, median / calls) for name, (best, median) in got.items()}, steps


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "serve":
        asyncio.run(serve(sys.argv[2]))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "calls":
        _, _, side, size, n, port = sys.argv
        asyncio.run(untimed(side, int(n), int(port)))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "instructions":
        instructions()
        return
    if len(sys.argv) > 1 and sys.argv[1] == "line":
        long_line()
        return
    print(f"load average {os.getloadavg()[0]:.1f} (wall-clock figures swing with it; instructions do not)")
    for size, rounds, calls in (("1k", 9, 400), ("77k", 9, 40), ("780k", 5, 6)):
        per_call, steps = wall(size, rounds, calls)
        q, p = per_call["quarlo"], per_call["plain"]
        print(f"{size:>4} reply, wall time per call (best / median of {rounds} alternating rounds of {calls}):")
        print(f"  quarlo {q[0] * 1e6:9.1f} / {q[1] * 1e6:9.1f} µs")
        print(f"  plain  {p[0] * 1e6:9.1f} / {p[1] * 1e6:9.1f} µs   ratio quarlo/plain {q[0] / p[0]:.2f} (median "
              f"{q[1] / p[1]:.2f})")
        if steps:
            print("  longest loop step while 780 KB replies are read (thread CPU of one callback):")
            for name, (worst, net) in steps.items():
                goal = f"  goal <= 2.5 ms net: {'met' if net <= 2.5 else 'NOT met'}" if name == "quarlo" else ""
                print(f"    {name:6} {net:7.2f} ms net of collections ({worst:.2f} ms with them){goal}")
    long_line()
    if os.environ.get("INSTRUCTIONS") == "1":
        instructions()


if __name__ == "__main__":
    main()
