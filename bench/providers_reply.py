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

Goals: instructions per call at most the plain client's at 1 KB and at 77 KB (ratio <= 1.0), and no
loop step over 2.5 ms net of collections while a 780 KB reply is read.

    python3 bench/providers_reply.py                       the whole benchmark
    python3 bench/providers_reply.py instructions          the callgrind figures only
    python3 bench/providers_reply.py calls quarlo|plain SIZE N PORT   N calls of one side, untimed
    python3 bench/providers_reply.py serve SIZE           the server (prints its port)
"""
import asyncio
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

from _peers import alternate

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

async def serve(size):
    body = json.dumps(answer(SIZES[size])).encode()
    reply = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n"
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

    def __init__(self, port, model="gpt-4o-mini"):
        self.port, self.model = port, model
        self.reader = self.writer = None

    async def chat(self, messages):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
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
    if os.environ.get("INSTRUCTIONS") == "1":
        instructions()


if __name__ == "__main__":
    main()
