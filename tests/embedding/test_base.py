"""The embedding provider interface."""
import inspect

import pytest

from quarlo.embedding.base import EmbeddingProvider


def test_incomplete_implementation_is_refused():
    class NoDims(EmbeddingProvider):
        async def embed(self, text):
            return [1.0]

        async def batch(self, texts):
            return [[1.0] for _ in texts]

    with pytest.raises(TypeError):
        NoDims()
    with pytest.raises(TypeError):
        EmbeddingProvider()


async def test_defaults_of_a_complete_implementation():
    class Fixed(EmbeddingProvider):
        async def embed(self, text):
            return [float(len(text))]

        async def batch(self, texts):
            return [await self.embed(t) for t in texts]

        @property
        def dimensions(self):
            return 1

    f = Fixed()
    assert (f.needs_corpus_fit, f.is_fitted, f.dimensions) == (False, True, 1)
    assert await f.batch(["ab", "c"]) == [[2.0], [1.0]]
    assert inspect.iscoroutinefunction(EmbeddingProvider.embed)
    assert list(inspect.signature(EmbeddingProvider.batch).parameters) == ["self", "texts"]
