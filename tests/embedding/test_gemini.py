"""The Gemini embedding adapter against a loopback stand-in of the Gemini embedding endpoints."""
import gc
import json
import socket
import sys
import threading
import weakref
from http.server import BaseHTTPRequestHandler

from loop_steps import TaskSteps
from loopback_server import LoopbackServer

import pytest

from quarlo.embedding import EmbeddingProvider
from quarlo.embedding.gemini import GeminiEmbedding, _RETRYABLE_STATUS
from quarlo.http import HTTPConnectionError, HTTPError

KEY = "AIza-secret-key"


class StandIn:
    """Answers queued per request, in order: (status, body). Records path, headers and JSON body."""

    def __init__(self):
        self.answers = []
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_POST(self):
                raw = self.rfile.read(int(self.headers["Content-Length"]))
                outer.requests.append((self.path, dict(self.headers), raw))
                status, body = outer.answers.pop(0) if outer.answers else (500, {"error": "no answer queued"})
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.httpd = LoopbackServer(Handler)
        self.base = self.httpd.url("/v1beta")

    def body(self, i):
        return json.loads(self.requests[i][2])


@pytest.fixture
def server():
    s = StandIn()
    yield s
    s.httpd.close()


class Sleeps(list):
    def __call__(self, seconds):
        self.append(seconds)


def adapter(base, **kw):
    sleeps = Sleeps()
    e = GeminiEmbedding(KEY, sleep=sleeps, **kw)
    e.BASE_URL = base
    return e, sleeps


async def test_embed_request_shape_and_key_in_header_only(server):
    e, _ = adapter(server.base)
    server.answers.append((200, {"embedding": {"values": [0.5, 1, -2.25]}}))
    assert isinstance(e, EmbeddingProvider) and not e.needs_corpus_fit and e.is_fitted
    assert await e.embed("héllo") == [0.5, 1, -2.25]
    path, headers, raw = server.requests[0]
    assert path == "/v1beta/models/text-embedding-004:embedContent"
    assert headers["x-goog-api-key"] == KEY and headers["Content-Type"] == "application/json"
    assert KEY not in path and KEY.encode() not in raw
    assert raw == b'{"model": "models/text-embedding-004", "content": {"parts": [{"text": "h\\u00e9llo"}]}}'
    assert e.dimensions == 768 and GeminiEmbedding.BASE_URL.endswith("/v1beta")


async def test_batch_one_request_in_answer_order(server):
    e, _ = adapter(server.base, model="m2")
    assert await e.batch([]) == [] and server.requests == []
    server.answers.append((200, {"embeddings": [{"values": [1.0]}, {"values": [2.0]}]}))
    assert await e.batch(["a", "b", "c"]) == [[1.0], [2.0]]
    path, _, _ = server.requests[0]
    assert path == "/v1beta/models/m2:batchEmbedContents"
    assert server.body(0) == {"requests": [{"model": "models/m2", "content": {"parts": [{"text": t}]}}
                                           for t in ("a", "b", "c")]}


async def test_a_long_batch_answer_reads_as_json_loads_reads_it(server):
    # 100 vectors of 768 values (about 1.6 MB), read a piece at a time; its numbers as json.loads
    # reads them, a 20-digit integer and NaN included.
    vectors = [[(i * 768 + k) / 7 for k in range(768)] for i in range(100)]
    vectors[3][:3] = [12345678901234567890, float("nan"), -0.0]
    answer = json.dumps({"embeddings": [{"values": v} for v in vectors]}).encode()
    server.answers.append((200, answer))
    e, _ = adapter(server.base)
    got = await e.batch([f"t{i}" for i in range(100)])
    assert json.dumps(got) == json.dumps([item["values"] for item in json.loads(answer)["embeddings"]])
    assert type(got[3][0]) is int


@pytest.mark.parametrize("answer, message", [
    ({"embeddings": {"a": 1}}, "Gemini embedding answer: 'embeddings' must be a list, got object"),
    ({"embeddings": [[1.0]]}, "Gemini embedding answer: expected an object holding 'values', got array"),
    ([1], "Gemini embedding answer: expected an object holding 'embeddings', got array"),
    ({"embeddings": [None]}, "Gemini embedding answer: expected an object holding 'values', got null"),
    ({"embeddings": ["v"]}, "Gemini embedding answer: expected an object holding 'values', got string"),
    ({"embeddings": [True]}, "Gemini embedding answer: expected an object holding 'values', got boolean"),
    ({"embeddings": [1.5]}, "Gemini embedding answer: expected an object holding 'values', got number"),
])
async def test_an_answer_of_the_wrong_shape_names_what_it_holds(server, answer, message):
    server.answers.append((200, answer))
    e, _ = adapter(server.base)
    with pytest.raises(TypeError) as err:
        await e.batch(["a"])
    assert str(err.value) == message


async def test_a_long_batch_answer_is_read_in_pieces_as_json_loads_reads_it(server, monkeypatch):
    """A batch of many vectors is a long answer: read a piece at a time between passes of the loop
    (more steps than a short one takes), to the values json.loads gives (ints stay ints)."""
    e, _ = adapter(server.base)
    short = {"embeddings": [{"values": [0.5, 1]}]}
    long = {"embeddings": [{"values": [(i * 512 + j) / 7 if j % 5 else j for j in range(512)]} for i in range(300)]}
    server.answers += [(200, short), (200, long)]
    steps = TaskSteps(monkeypatch)
    got_short, short_steps = await steps.run(e.batch(["x"]))
    got_long, long_steps = await steps.run(e.batch(["x"] * 300))
    assert repr(got_short) == "[[0.5, 1]]"
    assert repr(got_long) == repr([item["values"] for item in json.loads(json.dumps(long))["embeddings"]])
    assert long_steps >= short_steps + 3


async def test_retry_then_success(server):
    e, sleeps = adapter(server.base)
    server.answers += [(503, {}), (529, {}), (200, {"embedding": {"values": [3.0]}})]
    assert await e.embed("x") == [3.0]
    assert sleeps == [0.5, 1.0] and len(server.requests) == 3


async def test_retries_exhausted_give_the_last_status_error(server):
    e, sleeps = adapter(server.base)
    server.answers += [(429, {"error": "slow"})] * 3
    with pytest.raises(HTTPError) as ei:
        await e.embed("x")
    assert ei.value.code == 429 and sleeps == [0.5, 1.0] and len(server.requests) == 3
    assert KEY not in str(ei.value) and KEY not in ei.value.url


@pytest.mark.parametrize("status", [400, 401, 403, 404])
async def test_other_status_is_not_retried(server, status):
    e, sleeps = adapter(server.base)
    server.answers.append((status, {"error": "no"}))
    with pytest.raises(HTTPError) as ei:
        await e.embed("x")
    assert ei.value.code == status and sleeps == [] and len(server.requests) == 1


async def test_connection_errors_are_retried():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    e, sleeps = adapter(f"http://127.0.0.1:{port}/v1beta")
    with pytest.raises(HTTPConnectionError) as ei:
        await e.embed("x")
    assert sleeps == [0.5, 1.0] and KEY not in str(ei.value)


async def test_max_retries_zero_and_negative(server):
    e, sleeps = adapter(server.base, max_retries=0)
    server.answers.append((503, {}))
    with pytest.raises(HTTPError):
        await e.embed("x")
    assert sleeps == [] and len(server.requests) == 1
    neg, _ = adapter(server.base, max_retries=-1)
    with pytest.raises(RuntimeError, match="^unreachable$"):
        await neg.embed("x")
    assert len(server.requests) == 1


@pytest.mark.parametrize("body, error", [
    ({"other": 1}, KeyError),
    ({"embedding": {}}, KeyError),
    (b"not json", json.JSONDecodeError),
])
async def test_malformed_success_is_not_retried(server, body, error):
    e, sleeps = adapter(server.base)
    server.answers.append((200, body))
    with pytest.raises(error):
        await e.embed("x")
    assert len(server.requests) == 1 and sleeps == []


async def test_default_sleep_waits_off_the_loop(server):
    e = GeminiEmbedding(KEY, backoff_base=0.01)
    e.BASE_URL = server.base
    server.answers += [(500, {}), (200, {"embedding": {"values": [1.0]}})]
    assert await e.embed("x") == [1.0]


def test_constants():
    assert _RETRYABLE_STATUS == frozenset({429, 500, 502, 503, 504, 529})
    e = GeminiEmbedding("k")
    assert (e._model, e._dimensions, e._timeout, e._max_retries, e._backoff_base) == (
        "text-embedding-004", 768, 60.0, 2, 0.5)
    assert "k" not in repr(e)


class _Sleep:
    def __call__(self, seconds):
        return None


def test_settings_are_state_and_the_dict_only_holds_what_users_set():
    sleep = _Sleep()
    e = GeminiEmbedding("k", sleep=sleep)
    assert vars(e) == {} and e._sleep is sleep
    with pytest.raises(AttributeError):
        e._model = "other"
    e.BASE_URL = "http://127.0.0.1:9/v1beta"
    assert vars(e) == {"BASE_URL": "http://127.0.0.1:9/v1beta"}


class _Sub(GeminiEmbedding):
    pass


@pytest.mark.parametrize("cls, through", [
    (GeminiEmbedding, "state"), (_Sub, "state"), (_Sub, "dict"), (GeminiEmbedding, "dict"),
])
def test_a_cycle_is_collected(cls, through):
    referent = _Sleep()
    e = cls("k", sleep=referent) if through == "state" else cls("k")
    if through == "dict":
        e.referent = referent
    referent.holder = e
    assert gc.is_tracked(e)
    freed = []
    weakref.finalize(referent, freed.append, True)
    del e, referent
    gc.collect()
    assert freed == [True]


async def test_cancelling_during_back_off_sends_no_further_attempt(server, clock):
    import asyncio
    e = GeminiEmbedding(KEY, backoff_base=0.5)
    e.BASE_URL = server.base
    server.answers += [(503, {}), (200, {"embedding": {"values": [1.0]}})]
    task = asyncio.ensure_future(e.embed("x"))
    while not clock.sleeping():  # the first attempt failed and the back-off wait has begun
        await asyncio.sleep(0.01)
    assert clock.sleeping() == [pytest.approx(0.5)]
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    clock.advance(1.0)  # past the back-off: a wait still running would end now and send again
    await clock.settle()
    assert len(server.requests) == 1 and clock.sleeping() == []


async def test_cancelling_a_call_in_flight_drops_its_connection():
    import asyncio
    asked, hung_up = threading.Event(), threading.Event()
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)

        def silent():
            conn, _ = listener.accept()
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += conn.recv(65536)
                asked.set()
                while conn.recv(65536):  # never answers; returns when the client hangs up
                    pass
                hung_up.set()

        threading.Thread(target=silent, daemon=True).start()
        e = GeminiEmbedding(KEY, timeout=60, max_retries=0)
        e.BASE_URL = f"http://127.0.0.1:{listener.getsockname()[1]}/v1beta"
        task = asyncio.ensure_future(e.embed("x"))
        assert await asyncio.get_running_loop().run_in_executor(None, asked.wait, 60)  # the call is in flight
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert await asyncio.get_running_loop().run_in_executor(None, hung_up.wait, 10)
