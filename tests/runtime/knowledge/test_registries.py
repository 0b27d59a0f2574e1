import pytest
from traced import SMALL, bytes_kept

import quarlo.runtime.knowledge.registries as registries
from quarlo.runtime.knowledge.contracts import (
    EmbeddingContract,
    EmbeddingRegistry,
    EmbeddingResult,
    RetrievalResponse,
    RetrieverContract,
    RetrieverRegistry,
)
from quarlo.runtime.knowledge.contracts.models import KnowledgeSource
from quarlo.runtime.knowledge.registries import KnowledgeRegistry, RerankerRegistry, RetrievalStrategyRegistry


def src(sid, title="t"):
    return KnowledgeSource(sid, title, "", "p", 0, None)


def test_unknown_tenant_answers_empty_and_creates_nothing():
    reg = KnowledgeRegistry()
    assert reg.get("x", tenant="acme") is None
    assert reg.list_sources(tenant="acme") == []
    assert reg.delete("x", tenant="acme") is False
    assert reg._buckets == {}
    assert len(reg._bucket("acme")) == 0 and reg._buckets == {}


def test_every_unknown_tenant_is_answered_with_the_one_empty_mapping():
    reg = KnowledgeRegistry()
    assert reg._bucket("acme") is registries._EMPTY and reg._bucket(None) is registries._EMPTY
    assert KnowledgeRegistry()._bucket("other") is registries._EMPTY
    with pytest.raises(TypeError):
        registries._EMPTY["x"] = 1
    # Nothing is made per call: a few thousand look-ups keep no memory.
    assert bytes_kept(lambda: reg._bucket("acme")) < SMALL


def test_tenants_are_separate():
    reg = KnowledgeRegistry()
    a, b = src("s1", "a"), src("s1", "b")
    reg.register(a)
    reg.register(b, tenant="acme")
    assert reg.get("s1") is a and reg.get("s1", tenant="acme") is b
    assert reg.delete("s1", tenant="acme") is True
    assert reg.get("s1") is a and reg.get("s1", tenant="acme") is None
    assert reg.list_sources(tenant="acme") == [] and reg.delete("s1", tenant="acme") is False
    with pytest.raises(ValueError):
        reg.get("s1", tenant="__default__")
    with pytest.raises(TypeError):
        reg.register(a, tenant=3)
    assert set(reg._buckets) == {"__default__", "acme"}


def test_order_replacement_and_fresh_lists():
    reg = KnowledgeRegistry()
    s1, s2, s1b = src("s1"), src("s2"), src("s1", "new")
    reg.register(s1)
    reg.register(s2)
    reg.register(s1b)
    assert reg.list_sources() == [s1b, s2]
    reg.delete("s1")
    reg.register(s1)
    listed = reg.list_sources()
    assert listed == [s2, s1]
    listed.clear()
    assert reg.list_sources() == [s2, s1]


def test_tenant_is_keyword_only():
    with pytest.raises(TypeError):
        KnowledgeRegistry().get("x", "acme")


class Named:
    def __init__(self, name):
        self.name = name


@pytest.mark.parametrize("cls", [RetrievalStrategyRegistry, RerankerRegistry])
def test_named_registries(cls):
    reg = cls()
    assert reg.all() == [] and reg.get("x") is None
    a, b, a2 = Named("a"), Named("b"), Named("a")
    for item in (a, b, a2):
        reg.register(item)
    assert reg.all() == [a2, b] and reg.get("a") is a2 and reg.get("A") is None


class Embedder(EmbeddingContract):
    def __init__(self, name):
        self._name = name

    @property
    def name(self):
        return self._name

    @property
    def dimensions(self):
        return 2

    async def embed(self, texts):
        return EmbeddingResult([[0.0, 1.0] for _ in texts], "m", 2)

    async def embed_single(self, text):
        return [0.0, 1.0]


def test_embedding_registry():
    reg = EmbeddingRegistry()
    assert reg.default() is None and reg.all() == {}
    a, b, a2 = Embedder("a"), Embedder("b"), Embedder("a")
    for p in (a, b, a2):
        reg.register(p)
    assert list(reg.all()) == ["a", "b"] and reg.default() is a2
    with pytest.raises(KeyError) as err:
        reg.get("A")
    assert str(err.value) == "'Embedding provider not found: A'"
    b._name = "renamed"
    assert reg.get("b") is b
    reg.all().pop("a")
    assert reg.get("a") is a2 and reg.default() is a2


def test_embedding_contract_is_abstract():
    class Partial(EmbeddingContract):
        name = "p"

        async def embed(self, texts):
            return None

        async def embed_single(self, text):
            return None

    with pytest.raises(TypeError):
        Partial()
    with pytest.raises(TypeError):
        EmbeddingContract()


class Retriever(RetrieverContract):
    name = "r"

    async def retrieve(self, request):
        return RetrievalResponse([], self.name)


async def test_retriever_registry():
    reg = RetrieverRegistry()
    assert not reg.has("r") and reg.all() == {}
    with pytest.raises(KeyError) as err:
        reg.get("x")
    assert str(err.value) == "'Retriever not found: x'"
    r1, r2 = Retriever(), Retriever()
    reg.register(r1)
    reg.register(r2)
    assert reg.get("r") is r2 and reg.has("r") and not reg.has("R")
    reg.all().clear()
    assert reg.has("r")
    assert r1.supports_embedding is False
    assert (await r1.retrieve(None)).strategy_used == "r"
