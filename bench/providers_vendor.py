"""Streaming and request building of the Anthropic and Gemini adapters against the same work done in Python.

1. A streamed answer of 1,000 events served from loopback in each vendor's event format, read end to end as
   an async iterator: quarlo's stream() against the peer, a plain-Python asyncio-streams reader on the
   event loop (open_connection, readline, json.loads per event and the vendor's text picked out of it; no
   worker thread). Rounds alternate between the two.
2. Mapping the messages of a chat call over a 200-message conversation with tool calls and tool results:
   AnthropicProvider._build_payload and GeminiProvider._chat_contents against the same mapping written in
   Python (the body text is written afterwards, by C++ in quarlo and by json.dumps in Python).

Prints the figures of both sides from one run and their ratios.
"""
import asyncio
import json
import socket
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer
from socketserver import ThreadingMixIn

from _peers import alternate, asyncio_sse_data

from quarlo.core.types import Message
from quarlo.providers import AnthropicProvider, GeminiProvider

EVENTS = 1000


def anthropic_body(n):
    lines = ['event: message_start\ndata: {"type": "message_start", "message": {"id": "msg_1"}}\n\n']
    for i in range(n):
        event = {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": f"tok{i} "}}
        lines.append("event: content_block_delta\ndata: " + json.dumps(event) + "\n\n")
    lines.append('event: message_stop\ndata: {"type": "message_stop"}\n\n')
    return "".join(lines).encode()


def gemini_body(n):
    lines = []
    for i in range(n):
        event = {"candidates": [{"content": {"role": "model", "parts": [{"text": f"tok{i} "}]}, "index": 0}],
                 "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": i, "totalTokenCount": i + 3}}
        lines.append("data: " + json.dumps(event) + "\r\n\r\n")
    return "".join(lines).encode()


BODIES = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body = BODIES["anthropic" if self.path.endswith("/messages") else "gemini"]
        head = (f"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        self.wfile.write(head + body)


class Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def get_request(self):
        conn, addr = super().get_request()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn, addr


def anthropic_text(event):
    if event.get("type") != "content_block_delta":
        return ""
    delta = event.get("delta") or {}
    return str(delta.get("text") or "") if delta.get("type") == "text_delta" else ""


def gemini_text(event):
    candidates = event.get("candidates") or []
    if not candidates:
        return ""
    for part in candidates[0].get("content", {}).get("parts", []):
        if part.get("thought"):
            continue
        return str(part.get("text", ""))
    return ""


async def python_stream(port, path, text_of):
    out = []
    async for data in asyncio_sse_data(port, path, {"contents": []}):
        if not data:
            continue
        text = text_of(json.loads(data))
        if text:
            out.append(text)
    return out


async def quarlo_stream(provider):
    return [piece async for piece in provider.stream("hi")]


def conversation(n):
    msgs = [Message(role="system", content="You are a careful assistant. " * 4)]
    for i in range(n - 1):
        kind = i % 4
        if kind == 0:
            msgs.append(Message(role="user", content=f"question {i}: what is the weather in Zürich today?"))
        elif kind == 1:
            msgs.append(Message(role="assistant", content="", metadata={"tool_calls": [
                {"id": f"call_{i}", "name": "weather", "arguments": {"city": "Zürich", "units": "metric", "day": i},
                 "extras": {"thoughtSignature": "c2lnbmF0dXJl"}}]}))
        elif kind == 2:
            msgs.append(Message(role="tool", content='{"temp": 21.5, "sky": "clear"}',
                                metadata={"tool_call_id": f"call_{i - 1}", "tool_name": "weather"}))
        else:
            msgs.append(Message(role="assistant", content=f"It is 21.5 degrees and clear ({i})."))
    return msgs


def python_anthropic_payload(msgs, tools):
    system, turns = [], []
    for m in msgs:
        role, content, md = m.role, m.content, m.metadata or {}
        if role == "system":
            if content:
                system.append(content)
        elif role == "tool":
            turns.append({"role": "user", "content": [{"type": "tool_result",
                                                       "tool_use_id": str(md.get("tool_call_id") or ""),
                                                       "content": content or ""}]})
        elif role == "assistant" and md.get("tool_calls"):
            blocks = [{"type": "text", "text": content}] if content else []
            blocks += [{"type": "tool_use", "id": c["id"], "name": c["name"], "input": c.get("arguments", {})}
                       for c in md["tool_calls"]]
            turns.append({"role": "assistant", "content": blocks})
        else:
            turns.append({"role": role, "content": content or ""})
    body = {"model": "claude-opus-4-8", "messages": turns, "temperature": 0.2, "max_tokens": 4096}
    if system:
        body["system"] = "\n".join(system)
    body["tools"] = [{"name": t["name"], "description": t.get("description", ""),
                      "input_schema": t.get("parameters") or {"type": "object", "properties": {}}} for t in tools]
    body["tool_choice"] = {"type": "auto"}
    return body


def python_gemini_contents(msgs):
    out = []
    for m in msgs:
        role, content, md = m.role, m.content, m.metadata or {}
        if role == "tool":
            try:
                payload = json.loads(content or "")
            except json.JSONDecodeError:
                payload = {"result": content}
            if not isinstance(payload, dict):
                payload = {"result": payload}
            out.append({"role": "user", "parts": [{"functionResponse": {"name": md["tool_name"], "response": payload}}]})
            continue
        parts = [{"text": content}] if content else []
        for c in md.get("tool_calls") or []:
            part = {"functionCall": {"name": c["name"], "args": c.get("arguments", {})}}
            sig = (c.get("extras") or {}).get("thoughtSignature")
            if sig:
                part["thoughtSignature"] = sig
            parts.append(part)
        if parts:
            out.append({"role": "model" if role == "assistant" else "user", "parts": parts})
    return out


def main():
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    anthropic = AnthropicProvider("k", base_url=f"http://127.0.0.1:{port}/v1")
    gemini = type("LocalGemini", (GeminiProvider,), {"BASE_URL": f"http://127.0.0.1:{port}/v1beta"})("k")
    loop = asyncio.new_event_loop()
    expected = [f"tok{i} " for i in range(EVENTS)]
    BODIES["anthropic"], BODIES["gemini"] = anthropic_body(EVENTS), gemini_body(EVENTS)
    cases = [("Anthropic", anthropic, "/v1/messages", anthropic_text),
             ("Gemini", gemini, "/v1beta/models/m:streamGenerateContent?alt=sse", gemini_text)]
    print(f"stream of {EVENTS} events, end to end (best of 15 alternating rounds; peer: asyncio-streams reader"
          f" on the loop, json.loads per event):")
    for name, provider, path, text_of in cases:
        assert loop.run_until_complete(quarlo_stream(provider)) == expected
        assert loop.run_until_complete(python_stream(port, path, text_of)) == expected
        r = alternate({"quarlo": lambda: loop.run_until_complete(quarlo_stream(provider)),
                       "peer": lambda: loop.run_until_complete(python_stream(port, path, text_of))}, 15)
        q_best, p_best = r["quarlo"][0], r["peer"][0]
        print(f"  {name:9}  quarlo {q_best * 1e3:7.2f} ms   peer {p_best * 1e3:7.2f} ms   "
              f"ratio peer/quarlo {p_best / q_best:.1f}x")

    msgs = conversation(200)
    tools = [{"name": "weather", "description": "Weather of a city.", "parameters": {
        "type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}]

    def quarlo_anthropic():
        return anthropic._build_payload(msgs, tools=tools, tool_choice="auto", options={"temperature": 0.2})

    def quarlo_gemini():
        return gemini._chat_contents(msgs)

    assert quarlo_anthropic() == python_anthropic_payload(msgs, tools)
    assert quarlo_gemini() == python_gemini_contents(msgs)
    reps = 100
    print("mapping 200 messages with tool calls and results into a request (best of 7 alternating rounds; peer: the"
          " same mapping written in Python):")
    for name, q, p in (("Anthropic", quarlo_anthropic, lambda: python_anthropic_payload(msgs, tools)),
                       ("Gemini", quarlo_gemini, lambda: python_gemini_contents(msgs))):
        r = alternate({"quarlo": lambda: [q() for _ in range(reps)], "peer": lambda: [p() for _ in range(reps)]}, 7)
        q_best, p_best = r["quarlo"][0], r["peer"][0]
        print(f"  {name:9}  quarlo {q_best / reps * 1e6:7.1f} µs   peer {p_best / reps * 1e6:7.1f} µs   "
              f"ratio peer/quarlo {p_best / q_best:.1f}x")
    loop.close()
    server.shutdown()


if __name__ == "__main__":
    main()
