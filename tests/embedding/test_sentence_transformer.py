"""The sentence-model embedding adapter: the real missing runtime and injected models."""
import importlib.util
import logging
import sys
import types

import pytest

import quarlo.embedding.sentence_transformer as st
from quarlo.embedding import EmbeddingProvider
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding

HINT = 'sentence-transformers required: pip install "quarlo[embeddings]"'


class Row:
    def __init__(self, values):
        self.values = values

    def tolist(self):
        return list(self.values)


class TinyModel:
    """A small model object with the calls the adapter makes."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        self.encode_calls = []
        self.dimension_reads = 0

    def encode(self, texts):
        self.encode_calls.append(texts)
        if isinstance(texts, str):
            return Row([float(len(texts)), 1.0])
        return [Row([float(len(t)), 1.0]) for t in texts]

    def get_sentence_embedding_dimension(self):
        self.dimension_reads += 1
        return 2


@pytest.mark.skipif(importlib.util.find_spec("sentence_transformers") is not None,
                    reason="the runtime is installed here")
async def test_real_missing_runtime(monkeypatch):
    monkeypatch.setattr(st, "_ST_AVAILABLE", None)
    e = SentenceTransformerEmbedding()
    assert st._ST_AVAILABLE is False and not e._load_failed and e._model is None
    with pytest.raises(RuntimeError) as ei:
        await e.embed("hello")
    assert str(ei.value) == HINT
    with pytest.raises(RuntimeError, match="required"):
        e.dimensions
    assert await e.batch([]) == []
    assert SentenceTransformerEmbedding(dimensions=384).dimensions == 384
    looked = []
    monkeypatch.setattr(sys, "meta_path", [Spy(looked)] + sys.meta_path)
    SentenceTransformerEmbedding("other")
    assert looked == []


class Spy:
    def __init__(self, seen):
        self.seen = seen

    def find_spec(self, name, path=None, target=None):
        if name.startswith("sentence_transformers"):
            self.seen.append(name)
        return None


async def test_injected_model(monkeypatch):
    monkeypatch.setattr(st, "_ST_AVAILABLE", None)
    called = []
    monkeypatch.setattr(st, "load_optional_model", lambda *a, **k: called.append(1))
    model = TinyModel()
    e = SentenceTransformerEmbedding("m", model=model)
    assert isinstance(e, EmbeddingProvider) and e._model is model and not e._load_failed
    assert st._ST_AVAILABLE is None and called == []
    assert await e.embed("abc") == [3.0, 1.0]
    assert await e.batch(["a", "bb", "ccc"]) == [[1.0, 1.0], [2.0, 1.0], [3.0, 1.0]]
    assert model.encode_calls[-1] == ["a", "bb", "ccc"] and len(model.encode_calls) == 2
    assert e.dimensions == 2 and e.dimensions == 2 and model.dimension_reads == 2


def test_to_list():
    assert SentenceTransformerEmbedding._to_list((1, 2.5)) == [1, 2.5]
    assert SentenceTransformerEmbedding._to_list(Row([3.0])) == [3.0]


@pytest.fixture
def fake_runtime(monkeypatch):
    module = types.ModuleType("sentence_transformers")
    monkeypatch.setitem(sys.modules, "sentence_transformers", module)
    monkeypatch.setattr(st, "_ST_AVAILABLE", None)
    return module


async def test_load_path_retries_on_cpu(fake_runtime, caplog):
    built = []

    class Runtime(TinyModel):
        def __init__(self, name, **kwargs):
            built.append((name, kwargs))
            if kwargs.get("device") != "cpu":
                raise RuntimeError("CUDA out of memory")
            super().__init__(name, **kwargs)

    fake_runtime.SentenceTransformer = Runtime
    with caplog.at_level(logging.WARNING, logger="quarlo.foundation.model_loading"):
        e = SentenceTransformerEmbedding("mini")
    assert built == [("mini", {}), ("mini", {"device": "cpu"})]
    assert st._ST_AVAILABLE is True and e._model.kwargs == {"device": "cpu"}
    assert "embedding model 'mini'" in caplog.records[0].getMessage()
    assert await e.embed("hi") == [2.0, 1.0]


async def test_failed_load_names_the_model(fake_runtime, caplog):
    class Broken:
        def __init__(self, name, **kwargs):
            raise OSError("no network")

    fake_runtime.SentenceTransformer = Broken
    with caplog.at_level(logging.WARNING, logger="quarlo.foundation.model_loading"):
        e = SentenceTransformerEmbedding()
    assert e._load_failed and len(caplog.records) == 2
    with pytest.raises(RuntimeError) as ei:
        await e.embed("x")
    assert "the embedding model 'all-MiniLM-L6-v2' could not be loaded" in str(ei.value)
