"""One loopback chat model speaking three vendors' wire formats, for tests that drive the package's
agents and model runtime over every provider adapter.

`VendorChatModel` answers the OpenAI-compatible chat and embeddings paths (`/v1/chat/completions`,
`/v1/embeddings`), the Anthropic Messages path (`/v1/messages`) and the Gemini paths
(`/v1/models/<model>:generateContent`, `:streamGenerateContent?alt=sse`), plain and streamed. Every
vendor's model behaves the same way:

- a turn that carries tool results answers "It is " and the results joined with " and ";
- otherwise a turn offered tools calls each of them once, with the arguments `TOOL_ARGUMENTS` holds
  for its name (an empty map for any other);
- a judge's turn (one that asks for "score=X.XX") answers a score made from the prompt's length;
- any other turn answers "echo: " and the text of the last message;
- a streamed answer comes in two pieces (the first five characters, then the rest).

It embeds a text as its letter counts (`letters`).
"""
import json
import socket
from http.server import BaseHTTPRequestHandler

TOOL_ARGUMENTS = {"multiply": {"a": 6, "b": 7}, "add": {"a": 0.5, "b": 0.25}, "calculator": {"expression": "17*3"}}


def letters(text):
    """A deterministic embedding: letter counts."""
    return [float(text.lower().count(c)) + 0.5 for c in "aeiostnr"]


JUDGE = "Respond with ONLY a score in the format: score=X.XX"


def _answer_text(results, last_text):
    if results:
        return "It is " + " and ".join(results)
    if JUDGE in str(last_text):
        return f"score={len(str(last_text)) % 97 / 100:.2f}"
    return "echo: " + str(last_text)


def _pieces(text):
    return [text[:5], text[5:]]


class VendorChatModel(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # An answer goes out as its headers and then its body; without this the body waits for the
        # client's delayed acknowledgement of the headers, some 40 ms a request.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        path = self.path.split("?")[0]
        if path.endswith("/embeddings"):
            return self.openai_embeddings(body)
        if path.endswith("/messages"):
            return self.anthropic(body)
        if ":generateContent" in path or ":streamGenerateContent" in path:
            return self.gemini(body, stream=":streamGenerateContent" in path)
        return self.openai_chat(body)

    # ---- OpenAI-compatible ----

    def openai_embeddings(self, body):
        texts = body["input"] if isinstance(body["input"], list) else [body["input"]]
        self.json({"object": "list", "data": [{"index": i, "embedding": letters(t)} for i, t in enumerate(texts)]})

    def openai_chat(self, body):
        messages = body["messages"]
        results = [m["content"] for m in messages if m["role"] == "tool"]
        message = {"role": "assistant", "content": _answer_text(results, messages[-1]["content"])}
        finish = "stop"
        if not results and body.get("tools"):
            names = [t["function"]["name"] for t in body["tools"]]
            message = {"role": "assistant", "content": None, "tool_calls": [
                {"id": f"call_{i}", "type": "function",
                 "function": {"name": n, "arguments": json.dumps(TOOL_ARGUMENTS.get(n, {}))}}
                for i, n in enumerate(names)]}
            finish = "tool_calls"
        if body.get("stream"):
            events = [{"id": "c", "object": "chat.completion.chunk",
                       "choices": [{"index": 0, "delta": {"content": p}, "finish_reason": None}]}
                      for p in _pieces(message.get("content") or "")]
            events.append({"id": "c", "object": "chat.completion.chunk",
                           "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})
            return self.sse(["data: " + json.dumps(e) + "\n\n" for e in events] + ["data: [DONE]\n\n"])
        self.json({"id": "c", "object": "chat.completion", "model": "m",
                   "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                   "usage": {"prompt_tokens": 3, "completion_tokens": 5, "total_tokens": 8}})

    # ---- Anthropic Messages ----

    def anthropic(self, body):
        messages = body["messages"]
        blocks = [b for m in messages if isinstance(m["content"], list) for b in m["content"]]
        results = [str(b["content"]) for b in blocks if b.get("type") == "tool_result"]
        last = messages[-1]["content"]
        if isinstance(last, list):
            last = "".join(b.get("text", "") for b in last)
        content, stop = [{"type": "text", "text": _answer_text(results, last)}], "end_turn"
        if not results and body.get("tools"):
            content = [{"type": "tool_use", "id": f"toolu_{i}", "name": t["name"],
                        "input": TOOL_ARGUMENTS.get(t["name"], {})} for i, t in enumerate(body["tools"])]
            stop = "tool_use"
        if body.get("stream"):
            events = ['event: message_start\ndata: {"type": "message_start", "message": {"id": "msg_1"}}\n\n']
            for piece in _pieces(content[0].get("text", "")):
                delta = {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}}
                events.append("event: content_block_delta\ndata: " + json.dumps(delta) + "\n\n")
            events.append('event: message_stop\ndata: {"type": "message_stop"}\n\n')
            return self.sse(events)
        self.json({"id": "msg_1", "type": "message", "role": "assistant", "model": "m", "content": content,
                   "stop_reason": stop, "usage": {"input_tokens": 3, "output_tokens": 5}})

    # ---- Gemini generateContent ----

    def gemini(self, body, stream):
        parts = [p for c in body["contents"] for p in c.get("parts", [])]
        results = [json.dumps(p["functionResponse"]["response"], sort_keys=True) for p in parts
                   if "functionResponse" in p]
        last = "".join(p.get("text", "") for p in body["contents"][-1].get("parts", []))
        answer = [{"text": _answer_text(results, last)}]
        declarations = [d for t in body.get("tools") or [] for d in t.get("functionDeclarations", [])]
        if not results and declarations:
            answer = [{"functionCall": {"name": d["name"], "args": TOOL_ARGUMENTS.get(d["name"], {})}}
                      for d in declarations]
        if stream:
            return self.sse(["data: " + json.dumps({"candidates": [{"content": {"role": "model", "parts": [
                {"text": piece}]}}]}) + "\r\n\r\n" for piece in _pieces(answer[0].get("text", ""))])
        self.json({"candidates": [{"content": {"role": "model", "parts": answer}, "finishReason": "STOP"}],
                   "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": 5, "totalTokenCount": 8}})

    # ---- answers ----

    def json(self, obj):
        data = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def sse(self, events):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for event in events:
            data = event.encode()
            self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
