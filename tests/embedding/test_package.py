"""The package surface of quarlo.embedding: lazy embedder names."""
import subprocess
import sys

import pytest

import quarlo.embedding as emb


def test_lazy_names_load_their_module_on_first_access():
    code = (
        "import sys, quarlo.embedding as e\n"
        "mods = ['quarlo.embedding.' + m for m in ('gemini', 'openai', 'sentence_transformer', 'tfidf')]\n"
        "assert not any(m in sys.modules for m in mods), [m for m in mods if m in sys.modules]\n"
        "cls = e.GeminiEmbedding\n"
        "assert 'quarlo.embedding.gemini' in sys.modules and 'quarlo.embedding.tfidf' not in sys.modules\n"
        "import quarlo.embedding.gemini as g\n"
        "assert cls is g.GeminiEmbedding and e.__dict__['GeminiEmbedding'] is cls\n"
        "for name in e.__all__: assert getattr(e, name) is getattr(sys.modules[e._LAZY.get(name, 'quarlo.embedding.base')], name)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_surface():
    assert emb.__all__ == ["EmbeddingProvider", "GeminiEmbedding", "OpenAIEmbedding", "SentenceTransformerEmbedding",
                           "TFIDFEmbedding"]
    assert dir(emb) == sorted(emb.__all__)
    assert dict(emb._LAZY) == {"GeminiEmbedding": "quarlo.embedding.gemini", "OpenAIEmbedding": "quarlo.embedding.openai",
                               "SentenceTransformerEmbedding": "quarlo.embedding.sentence_transformer",
                               "TFIDFEmbedding": "quarlo.embedding.tfidf"}
    with pytest.raises(AttributeError, match="module 'quarlo.embedding' has no attribute 'Foo'"):
        emb.Foo
    from quarlo.embedding.tfidf import TFIDFEmbedding
    assert emb.TFIDFEmbedding is TFIDFEmbedding


def test_signatures_and_argument_errors():
    import inspect

    from quarlo.embedding.openai import OpenAIEmbedding
    from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding
    from quarlo.embedding.tfidf import TFIDFEmbedding

    assert str(inspect.signature(TFIDFEmbedding)) == "(dimensions=128)"
    assert list(inspect.signature(OpenAIEmbedding).parameters) == ["api_key", "model", "dimensions", "base_url",
                                                                  "provider", "embed_fn"]
    assert str(inspect.signature(SentenceTransformerEmbedding)) == "(model_name='all-MiniLM-L6-v2', *, model=None, dimensions=None)"
    with pytest.raises(TypeError, match="unexpected keyword argument 'dims'"):
        TFIDFEmbedding(dims=3)
    with pytest.raises(TypeError, match="positional argument"):
        SentenceTransformerEmbedding("m", object())
