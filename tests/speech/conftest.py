"""A loopback stand-in of the OpenAI audio endpoints.

Tests queue answers per path (status, body bytes, content type); the server records each request
(path, headers, raw body) and parses multipart uploads with the standard library's email parser.
"""
import email.parser
import email.policy
import json
import threading
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer

import pytest

import quarlo.speech.openai as openai_module


class Seen:
    def __init__(self, path, headers, body):
        self.path, self.headers, self.body = path, headers, body

    def json(self):
        return json.loads(self.body)

    def parts(self):
        """(name, filename, content type, payload bytes) of each multipart part, in order."""
        head = f"Content-Type: {self.headers['Content-Type']}\r\n\r\n".encode()
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + self.body)
        out = []
        for part in msg.iter_parts():
            out.append((part.get_param("name", header="content-disposition"), part.get_filename(),
                        part.get("Content-Type"), part.get_payload(decode=True)))
        return out


class AudioStandIn:
    def __init__(self):
        self.answers = {}
        self.requests = []
        self.delay = 0.0  # seconds each answer waits, unless `release` is set first
        self.release = threading.Event()
        self.lock = threading.Lock()
        standin = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                with standin.lock:
                    standin.requests.append(Seen(self.path, dict(self.headers), body))
                    queue = standin.answers.get(self.path, [])
                    status, payload, ctype = queue.pop(0) if queue else (500, b"no answer queued", "text/plain")
                    delay = standin.delay
                if delay:
                    standin.release.wait(delay)
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self.server = LoopbackServer(Handler)
        self.url = self.server.url("/v1")

    def answer(self, path, status=200, body=b"", content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.answers.setdefault("/v1" + path, []).append((status, body, content_type))

    def close(self):
        self.release.set()
        self.server.close()


@pytest.fixture
def standin():
    s = AudioStandIn()
    yield s
    s.close()


@pytest.fixture
def sleeps():
    """Back-off waits are recorded instead of slept; yields a function returning them."""
    openai_module._record_sleeps(True)
    yield openai_module._recorded_sleeps
    openai_module._record_sleeps(False)
