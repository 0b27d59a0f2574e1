"""Streaming and request mapping of the OpenAI-compatible adapter against the same work done in Python.

1. A streamed chat answer of 1,000 events served from loopback, read end to end as an async iterator:
   quarlo's stream() against the best plain-Python readers: (a) the peer, an asyncio-streams reader on
   the event loop (open_connection, readline, json.loads per event; no worker thread, no hand-off),
   and (b) http.client and json.loads reading the whole stream in one worker-thread call (one
   hand-off; the pieces arrive all at once at the end, so it is a lower bound, not a stream). Rounds
   alternate between the three. The per-event figure subtracts the cost of a one-event stream
   (connection, request, headers).
2. Building the JSON body of a chat request over a 200-message conversation with tool calls:
   _chat_body() against the same mapping written in Python with json.dumps.

Prints the figures of both sides from one run and their ratios. Goal: at most 2 µs per event.
"""
import asyncio
import contextlib
import http.client
import json
import socket
import statistics
import threading
import time

from _peers import alternate, asyncio_sse_data
from http.server import BaseHTTPRequestHandler, HTTPServer
from socketserver import ThreadingMixIn

from quarlo.core.types import Message
from quarlo.providers import OpenAICompatibleProvider

EVENTS = 1000


def build_body(n):
    lines = []
    for i in range(n):
        chunk = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1700000000, "model": "m",
                 "choices": [{"index": 0, "delta": {"content": f"tok{i} "}, "finish_reason": None}]}
        lines.append("data: " + json.dumps(chunk) + "\n\n")
    lines.append("data: [DONE]\n\n")
    return "".join(lines).encode()


BODY = build_body(EVENTS)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        # Status line, headers and body in one write, so the figures are the client's, not Nagle's.
        head = (f"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                f"Content-Length: {len(BODY)}\r\n\r\n").encode()
        self.wfile.write(head + BODY)


class Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def get_request(self):
        conn, addr = super().get_request()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn, addr


async def quarlo_stream(provider):
    return [piece async for piece in provider.stream("hi")]


def python_lines(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    body = json.dumps({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": True}).encode()
    conn.request("POST", "/v1/chat/completions", body, {"Content-Type": "application/json"})
    resp = conn.getresponse()
    for raw in resp:
        line = raw.decode("utf-8").strip()
        if not line.startswith("data:"):
            continue
        data = line[5:].strip()
        if data == "[DONE]":
            break
        if not data:
            continue
        chunk = json.loads(data)
        text = chunk.get("choices", [{}])[0].get("delta", {}).get("content")
        if text:
            yield str(text)
    conn.close()


async def python_stream(port):
    out = []
    payload = {"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": True}
    # Closed here, when the reader stops at [DONE], not left to the collector and the loop's shutdown.
    async with contextlib.aclosing(asyncio_sse_data(port, "/v1/chat/completions", payload)) as events:
        async for data in events:
            if data == "[DONE]":
                break
            if not data:
                continue
            text = json.loads(data).get("choices", [{}])[0].get("delta", {}).get("content")
            if text:
                out.append(str(text))
    return out


async def python_stream_batched(port):
    return await asyncio.to_thread(lambda: list(python_lines(port)))


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times), statistics.median(times)


def python_messages_to_dicts(messages):
    out = []
    for m in messages:
        role = str(getattr(m, "role", "user"))
        content = getattr(m, "content", None)
        metadata = getattr(m, "metadata", None) or {}
        if role == "tool":
            call_id = metadata.get("tool_call_id") or getattr(m, "tool_call_id", None)
            out.append({"role": "tool", "tool_call_id": str(call_id) if call_id else "", "content": content})
            continue
        entry = {"role": role, "content": content}
        calls = metadata.get("tool_calls") or getattr(m, "tool_calls", None)
        if role == "assistant" and calls:
            entry["tool_calls"] = [{"id": c["id"], "type": "function",
                                    "function": {"name": c["name"], "arguments": json.dumps(c["arguments"])}}
                                   for c in calls]
            if not content:
                entry["content"] = None
        out.append(entry)
    return out


def conversation(n):
    msgs = [Message(role="system", content="You are a careful assistant. " * 4)]
    for i in range(n - 1):
        kind = i % 4
        if kind == 0:
            msgs.append(Message(role="user", content=f"question {i}: what is the weather in Zürich today?"))
        elif kind == 1:
            msgs.append(Message(role="assistant", content="", metadata={"tool_calls": [
                {"id": f"call_{i}", "name": "weather", "arguments": {"city": "Zürich", "units": "metric", "day": i}}]}))
        elif kind == 2:
            msgs.append(Message(role="tool", content='{"temp": 21.5, "sky": "clear"}', metadata={"tool_call_id": f"call_{i - 1}"}))
        else:
            msgs.append(Message(role="assistant", content=f"It is 21.5 degrees and clear ({i})."))
    return msgs


def main():
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    provider = OpenAICompatibleProvider("", base_url=f"http://127.0.0.1:{port}/v1")

    loop = asyncio.new_event_loop()
    global BODY
    BODY = build_body(1)
    ones = alternate({"quarlo": lambda: loop.run_until_complete(quarlo_stream(provider)),
                      "asyncio": lambda: loop.run_until_complete(python_stream(port))}, 30)
    one, one_py = ones["quarlo"][0], ones["asyncio"][0]
    BODY = build_body(EVENTS)
    expected = [f"tok{i} " for i in range(EVENTS)]
    assert loop.run_until_complete(quarlo_stream(provider)) == expected
    assert loop.run_until_complete(python_stream(port)) == expected
    assert loop.run_until_complete(python_stream_batched(port)) == expected
    r = alternate({"quarlo": lambda: loop.run_until_complete(quarlo_stream(provider)),
                   "asyncio": lambda: loop.run_until_complete(python_stream(port)),
                   "batched": lambda: loop.run_until_complete(python_stream_batched(port))}, 15)
    q_best, p_best, b_best = r["quarlo"][0], r["asyncio"][0], r["batched"][0]
    per_event = (q_best - one) / (EVENTS - 1) * 1e6
    print(f"stream of {EVENTS} events, end to end (best of 15 alternating rounds):")
    print(f"  quarlo                       {q_best * 1e3:8.2f} ms  ({per_event:.2f} µs per event beyond a one-event stream"
          f" of {one * 1e3:.2f} ms)")
    print(f"  peer: asyncio streams reader {p_best * 1e3:8.2f} ms  "
          f"({(p_best - one_py) / (EVENTS - 1) * 1e6:.2f} µs per event; on the loop, json.loads per event)")
    print(f"  http.client, one hand-off    {b_best * 1e3:8.2f} ms  (whole stream in one worker-thread call: a lower"
          f" bound, not a stream)")
    print(f"  ratios: peer / quarlo {p_best / q_best:.1f}x, one hand-off / quarlo {b_best / q_best:.1f}x")
    print(f"  goal <= 2 µs per event: {'met' if per_event <= 2.0 else 'NOT met'}")

    msgs = conversation(200)
    tools = [{"name": "weather", "description": "Weather of a city.", "parameters": {
        "type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}]

    def python_body():
        payload = {"model": "gpt-4o-mini", "messages": python_messages_to_dicts(msgs), "temperature": 0.2,
                   "tools": [{"type": "function", "function": t} for t in tools], "tool_choice": "auto"}
        return json.dumps(payload).encode()

    def quarlo_body():
        return provider._chat_body(msgs, tools=tools, tool_choice="auto", temperature=0.2)

    assert json.loads(quarlo_body()) == json.loads(python_body())
    reps = 100
    r = alternate({"quarlo": lambda: [quarlo_body() for _ in range(reps)],
                   "python": lambda: [python_body() for _ in range(reps)]}, 7)
    q_best, p_best = r["quarlo"][0], r["python"][0]
    print("JSON body of a chat request over 200 messages with tool calls (best of 7 alternating rounds):")
    print(f"  quarlo  {q_best / reps * 1e6:8.1f} µs per request")
    print(f"  peer    {p_best / reps * 1e6:8.1f} µs per request (the same mapping in Python, then json.dumps)")
    print(f"  ratio python/quarlo: {p_best / q_best:.1f}x")
    loop.close()
    server.shutdown()


if __name__ == "__main__":
    main()
