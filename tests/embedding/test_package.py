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
        "cls = e.TFIDFEmbedding\n"
        "assert 'quarlo.embedding.tfidf' in sys.modules and 'quarlo.embedding.gemini' not in sys.modules\n"
        "import quarlo.embedding.tfidf as t\n"
        "assert cls is t.TFIDFEmbedding and e.__dict__['TFIDFEmbedding'] is cls\n"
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
