"""An OTLP/HTTP receiver on loopback that keeps every request, and the OpenTelemetry JS decoder."""
import base64
import http.server
import json
import pathlib
import shutil
import subprocess
import threading
import time

import pytest

DECODER = pathlib.Path(__file__).parent / "otlp_decoder"


class Received:
    def __init__(self):
        self.requests = []  # (path, headers dict, body bytes)
        self.lock = threading.Lock()
        self.status = 200
        self.delay = 0.0
        self.gate = None  # a threading.Event: each request waits for it before it is answered


@pytest.fixture
def otlp_receiver(loopback_server):
    """loopback_server running an OTLP receiver: `.received.requests`, `.received.status`, `.received.delay`,
    `.received.gate`."""
    received = Received()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with received.lock:
                received.requests.append((self.path, dict(self.headers.items()), body))
                status, delay, gate = received.status, received.delay, received.gate
            if gate is not None:
                gate.wait(30)
            if delay:
                time.sleep(delay)
            self.send_response(status)
            self.send_header("Content-Type", "application/x-protobuf")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    srv = loopback_server(Handler)
    srv.received = received
    return srv


@pytest.fixture(scope="session")
def otlp_decode():
    """decode(kind, [bodies]) -> decoded requests, by the OpenTelemetry project's own OTLP decoders."""
    node = shutil.which("node")
    if node is None or not (DECODER / "node_modules").is_dir():
        pytest.fail("the OTLP decoder is not installed: run scripts/setup (needs Node.js and npm)")

    def decode(kind, bodies):
        payload = json.dumps([base64.b64encode(b).decode() for b in bodies])
        out = subprocess.run([node, str(DECODER / "decode.js"), kind], input=payload.encode(), capture_output=True,
                             check=True, cwd=DECODER)
        decoded = json.loads(out.stdout)
        for d in decoded:
            assert "error" not in d, d
        return decoded

    return decode
