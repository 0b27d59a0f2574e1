"""The OpenAI-compatible embedding adapter."""
import json
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer

import pytest

from quarlo.embedding import EmbeddingProvider
from quarlo.embedding.openai import OpenAIEmbedding


class Provider:
    def __init__(self, many=True):
        self.calls = []
        if not many:
            self.embed_many = None
            del self.embed_many

    async def embed(self, text):
        self.calls.append(("embed", text))
        return [float(len(text))]

    async def embed_many(self, texts):
        self.calls.append(("embed_many", list(texts)))
        return [[1.0]] * len(texts)


class OneAtATime:
    def __init__(self):
        self.calls = []

    async def embed(self, text):
        self.calls.append(text)
        return [float(len(text))]


async def test_embed_fn_wins_and_batch_goes_one_at_a_time():
    seen = []

    async def fn(text):
        seen.append(text)
        return [1.0, 2.0]

    provider = Provider()
    e = OpenAIEmbedding(embed_fn=fn, provider=provider)
    assert isinstance(e, EmbeddingProvider) and e.dimensions == 1536
    assert not e.needs_corpus_fit and e.is_fitted
    assert await e.batch(["a", "bb", "ccc"]) == [[1.0, 2.0]] * 3
    assert seen == ["a", "bb", "ccc"] and provider.calls == []
    assert await e.embed("x") == [1.0, 2.0]


async def test_injected_provider_with_and_without_embed_many():
    p = Provider()
    e = OpenAIEmbedding(provider=p, dimensions=3)
    assert await e.batch(["a", "b"]) == [[1.0], [1.0]] and p.calls == [("embed_many", ["a", "b"])]
    one = OneAtATime()
    e2 = OpenAIEmbedding(provider=one)
    assert await e2.batch(["a", "bb", "ccc"]) == [[1.0], [2.0], [3.0]] and one.calls == ["a", "bb", "ccc"]
    assert e.dimensions == 3
    with pytest.raises(AttributeError):
        OpenAIEmbedding(provider=object())


class OwnEmbed(Provider):
    async def embed(self, text):
        self.calls.append(("own embed", text))
        return [2.0]


class OwnBoth(OwnEmbed):
    async def embed_many(self, texts):
        self.calls.append(("own embed_many", list(texts)))
        return [[3.0]] * len(texts)


class OwnMany(Provider):
    async def embed_many(self, texts):
        self.calls.append(("own embed_many", list(texts)))
        return [[3.0]] * len(texts)


def embed_on_the_instance():
    p = Provider()

    async def embed(text):
        p.calls.append(("instance embed", text))
        return [4.0]

    p.embed = embed
    return p


@pytest.mark.parametrize("make, vectors, calls", [
    # embed_many stands for one embed per text: a subclass's own embed sees every text
    (OwnEmbed, [[2.0], [2.0]], [("own embed", "a"), ("own embed", "b")]),
    (OwnBoth, [[3.0], [3.0]], [("own embed_many", ["a", "b"])]),
    (OwnMany, [[3.0], [3.0]], [("own embed_many", ["a", "b"])]),
    (embed_on_the_instance, [[4.0], [4.0]], [("instance embed", "a"), ("instance embed", "b")]),
])
async def test_a_batch_goes_through_embed_many_only_where_it_stands_for_the_providers_embed(make, vectors, calls):
    p = make()
    assert await OpenAIEmbedding(provider=p).batch(["a", "b"]) == vectors
    assert p.calls == calls


async def test_errors_pass_through_unchanged():
    class Failing:
        async def embed(self, text):
            if text == "bad":
                raise ConnectionError(text)
            return [0.0]

    e = OpenAIEmbedding(provider=Failing())
    with pytest.raises(ConnectionError):
        await e.batch(["ok", "bad", "ok"])


async def test_default_provider_without_model_and_empty_batch():
    e = OpenAIEmbedding(model="")
    assert await e.batch([]) == []
    with pytest.raises(NotImplementedError, match="embedding_model"):
        await e.embed("x")


class _Server:
    def __init__(self):
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                outer.requests.append((self.path, dict(self.headers), body))
                inputs = body["input"] if isinstance(body["input"], list) else [body["input"]]
                data = [{"index": i, "embedding": [float(len(t)), 0.5]} for i, t in enumerate(inputs)][::-1]
                raw = json.dumps({"data": data}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(raw)))
                self.end_headers()
                self.wfile.write(raw)

        self.httpd = LoopbackServer(Handler)
        self.url = self.httpd.url("/v1")


@pytest.fixture
def server():
    s = _Server()
    yield s
    s.httpd.close()


async def test_default_provider_against_loopback_endpoint(server):
    e = OpenAIEmbedding(api_key="sk-test", model="text-embedding-3-small", base_url=server.url)
    assert await e.embed("hello") == [5.0, 0.5]
    assert await e.batch(["a", "bbb"]) == [[1.0, 0.5], [3.0, 0.5]]
    path, headers, body = server.requests[0]
    assert path == "/v1/embeddings" and headers["Authorization"] == "Bearer sk-test"
    assert body == {"model": "text-embedding-3-small", "input": "hello"}
    assert server.requests[1][2]["input"] == ["a", "bbb"]
