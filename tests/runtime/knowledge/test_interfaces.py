import inspect

import pytest

import quarlo.runtime.knowledge as knowledge
from quarlo.runtime.knowledge import contracts
from quarlo.runtime.knowledge.interfaces import (
    CitationGenerator,
    ContextPackager,
    KnowledgeRetriever,
    Reranker,
    SourceProvider,
)
from quarlo.runtime.knowledge.interfaces_extension import ChunkStrategy, EmbeddingProvider, FusionStrategy


class Retriever(KnowledgeRetriever):
    @property
    def name(self):
        return "r"

    async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *, tenant):
        return [query, filters, tenant]


async def test_retriever_needs_name_and_takes_tenant_by_name():
    class NoName(KnowledgeRetriever):
        async def retrieve(self, *a, **k):
            return []

    with pytest.raises(TypeError):
        NoName()
    r = Retriever()
    assert r.name == "r"
    assert await r.retrieve("q", None, [], 5, 0.0, tenant=None) == ["q", None, None]
    with pytest.raises(TypeError):
        await r.retrieve("q", None, [], 5, 0.0)
    params = inspect.signature(KnowledgeRetriever.retrieve).parameters
    assert params["tenant"].kind is inspect.Parameter.KEYWORD_ONLY
    assert params["tenant"].default is inspect.Parameter.empty
    assert params["filters"].default is None


@pytest.mark.parametrize(
    "iface, members",
    [
        (KnowledgeRetriever, {"name", "retrieve"}),
        (Reranker, {"name", "rerank"}),
        (SourceProvider, {"name", "ingest", "retrieve"}),
        (CitationGenerator, {"name", "generate"}),
        (ContextPackager, {"name", "estimate_tokens", "package"}),
        (ChunkStrategy, {"name", "chunk"}),
        (EmbeddingProvider, {"name", "dimensions", "embed", "embed_batch"}),
        (FusionStrategy, {"name", "fuse"}),
    ],
)
def test_interfaces_are_wholly_abstract(iface, members):
    assert iface.__abstractmethods__ == frozenset(members)
    with pytest.raises(TypeError):
        iface()


def test_defaults_of_synchronous_members():
    assert inspect.signature(CitationGenerator.generate).parameters["format"].default == "inline"
    assert inspect.signature(FusionStrategy.fuse).parameters["k"].default == 60
    assert inspect.signature(SourceProvider.retrieve).parameters["filters"].default is None
    assert inspect.iscoroutinefunction(Reranker.rerank) and not inspect.iscoroutinefunction(ContextPackager.package)


def test_embedding_provider_needs_dimensions():
    class E(EmbeddingProvider):
        name = "e"

        def embed(self, text):
            return [1.0]

        def embed_batch(self, texts):
            return [[1.0]]

    with pytest.raises(TypeError):
        E()

    class F(E):
        dimensions = 1

    assert F().dimensions == 1


def test_package_surfaces():
    assert knowledge.ChunkStrategy is ChunkStrategy
    assert contracts.ChunkStrategy.FIXED_SIZE == "fixed_size"
    assert not hasattr(knowledge.ChunkStrategy, "FIXED_SIZE")
    assert knowledge.KnowledgeSource is contracts.KnowledgeSource
    assert knowledge.KnowledgeRetriever is KnowledgeRetriever
    assert len(knowledge.__all__) == 74
    for bound_only in ("BasicEnrichmentProvider", "KnowledgeRetriever", "KnowledgeObservability"):
        assert bound_only not in knowledge.__all__ and hasattr(knowledge, bound_only)
    for package in (knowledge, contracts):
        assert all(hasattr(package, name) for name in package.__all__)
        assert len(set(package.__all__)) == len(package.__all__)
    assert len(contracts.__all__) == 18
    namespace = {}
    exec("from quarlo.runtime.knowledge import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(knowledge.__all__)
