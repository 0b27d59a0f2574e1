"""A stand-in OpenAI-compatible server on loopback for the provider tests.

Each test queues the answers the server gives, in order, per path; the server records every request
(path, headers, body) it receives. Answers:

- json(status, obj | text, reason=None, headers=None): a whole body with Content-Length.
- sse(lines, delay=0.0, drop=False): a chunked event stream of the given lines (bytes or text, sent as
  written); with drop=True the connection is closed without the terminating chunk.
- raw(status, body_bytes): a body sent as given.
- hang(seconds): sends nothing for a while (for time-outs).
- gate(barrier, answer): holds the request until `barrier` (a threading.Barrier) is full, then gives
  `answer`; a barrier that breaks (its time-out passed) gives a 503. `peak_in_flight` records the
  most requests held at once.
"""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler

import pytest
from loopback_server import LoopbackServer


class _Answer:
    def __init__(self, kind, **kw):
        self.kind = kind
        self.__dict__.update(kw)


def json_answer(status=200, body=None, reason=None, headers=None):
    if not isinstance(body, (str, bytes)):
        body = json.dumps(body)
    if isinstance(body, str):
        body = body.encode()
    return _Answer("body", status=status, body=body, reason=reason, headers=headers or {},
                   content_type="application/json")


def raw_answer(status, body: bytes, content_type="text/plain"):
    return _Answer("body", status=status, body=body, reason=None, headers={}, content_type=content_type)


def sse_answer(lines, delay=0.0, drop=False, status=200):
    return _Answer("sse", status=status, lines=lines, delay=delay, drop=drop)


def hang_answer(seconds):
    return _Answer("hang", seconds=seconds)


def gate_answer(barrier, answer):
    return _Answer("gate", barrier=barrier, answer=answer)


def chunk(content=None, role=None, finish=None):
    delta = {}
    if role is not None:
        delta["role"] = role
    if content is not None:
        delta["content"] = content
    return "data: " + json.dumps({"id": "chatcmpl-1", "object": "chat.completion.chunk",
                                  "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}) + "\n\n"


class Recorded:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


class StandIn:
    def __init__(self):
        self.answers = {}
        self.requests = []
        self.connections = 0
        self.in_flight = 0
        self.peak_in_flight = 0
        self._lock = threading.Lock()
        standin = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # An answer's headers and body go out as two writes: with Nagle's algorithm the second
            # waits for the client's delayed acknowledgement, some 40 ms for every answer.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with standin._lock:
                    standin.connections += 1

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                with standin._lock:
                    standin.requests.append(Recorded("POST", self.path, dict(self.headers.items()), body))
                    queue = standin.answers.get(self.path) or []
                    answer = queue.pop(0) if queue else json_answer(404, {"error": "no answer queued"})
                standin._send(self, answer)

            do_GET = do_POST

        self.server = LoopbackServer(Handler)
        self.port = self.server.port
        self.url = self.server.url("/v1")

    def queue(self, path, *answers):
        with self._lock:
            self.answers.setdefault("/v1" + path, []).extend(answers)

    def _send(self, h, a):
        if a.kind == "gate":
            with self._lock:
                self.in_flight += 1
                self.peak_in_flight = max(self.peak_in_flight, self.in_flight)
            try:
                a.barrier.wait()
                answer = a.answer
            except threading.BrokenBarrierError:
                answer = json_answer(503, {"error": "the other requests never arrived"})
            with self._lock:
                self.in_flight -= 1
            a = answer
        if a.kind == "hang":
            time.sleep(a.seconds)
            h.close_connection = True
            return
        if a.kind == "body":
            h.send_response(a.status, a.reason)
            h.send_header("Content-Type", a.content_type)
            h.send_header("Content-Length", str(len(a.body)))
            for k, v in a.headers.items():
                h.send_header(k, v)
            h.end_headers()
            h.wfile.write(a.body)
            return
        h.send_response(a.status)
        h.send_header("Content-Type", "text/event-stream")
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        for line in a.lines:
            data = line.encode() if isinstance(line, str) else line
            h.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
            h.wfile.flush()
            if a.delay:
                time.sleep(a.delay)
        if a.drop:
            h.close_connection = True
            return
        h.wfile.write(b"0\r\n\r\n")

    def close(self):
        self.server.close()


@pytest.fixture
def standin():
    s = StandIn()
    yield s
    s.close()


StandIn.json = staticmethod(json_answer)
StandIn.raw = staticmethod(raw_answer)
StandIn.sse = staticmethod(sse_answer)
StandIn.hang = staticmethod(hang_answer)
StandIn.gate = staticmethod(gate_answer)
StandIn.chunk = staticmethod(chunk)


def chat_answer(content="ok", tool_calls=None, finish="stop", usage=None):
    message = {"role": "assistant", "content": content}
    if tool_calls is not None:
        message["tool_calls"] = tool_calls
    out = {"id": "chatcmpl-1", "object": "chat.completion", "model": "m",
           "choices": [{"index": 0, "message": message, "finish_reason": finish}]}
    if usage is not False:
        out["usage"] = usage or {"prompt_tokens": 3, "completion_tokens": 5, "total_tokens": 8}
    return out


StandIn.chat = staticmethod(chat_answer)
