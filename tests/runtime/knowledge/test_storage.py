import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.knowledge.storage import (
    BinaryStore,
    ContentStore,
    MetadataStore,
    StorageProvider,
    StorageRegistry,
    TenantUnsupportedError,
    VectorStore,
    _accepts_tenant,
    _needs_gate,
    _TenantGate,
)


class TenantStore(MetadataStore):
    """Every operation takes the tenant by name; one dict per namespace."""

    def __init__(self):
        self.data = {}

    async def store(self, key, value, metadata=None, *, tenant=None):
        self.data.setdefault(tenant, {})[key] = value

    async def get(self, key, *, tenant=None):
        return self.data.get(tenant, {}).get(key)

    async def delete(self, key, *, tenant=None):
        return self.data.get(tenant, {}).pop(key, None) is not None

    async def all(self, *, tenant=None):
        return list(self.data.get(tenant, {}).values())


class PlainStore:
    """No tenant anywhere: records the exact calls it gets."""

    def __init__(self):
        self.calls = []
        self.extra = "x"

    async def store(self, *args, **kwargs):
        self.calls.append(("store", args, kwargs))
        return "ignored"

    async def get(self, key):
        self.calls.append(("get", (key,), {}))
        return f"value of {key}"

    async def delete(self, key):
        return None

    async def all(self):
        return ["all"]

    async def search(self, embedding, top_k, filters=None):
        self.calls.append(("search", (embedding, top_k), {"filters": filters}))
        return [("k", 1.0)]

    def per_tenant_index(self, tenant):
        return f"index {tenant}"

    def __repr__(self):
        return "P"

    def __dir__(self):
        return ["alpha", "store"]


def kw_only(self, key, *, tenant=None): ...
def ordinary(self, key, tenant=None): ...
def catch_all(self, key, **kwargs): ...
def positional_only(self, key, tenant, /): ...
def variadic(self, *tenant): ...
def other_case(self, key, *, Tenant=None): ...


@pytest.mark.parametrize(
    "fn, expected",
    [(kw_only, True), (ordinary, True), (catch_all, False), (positional_only, False), (variadic, False),
     (other_case, False), (5, False), (None, False)],
)
def test_accepts_tenant(fn, expected):
    assert _accepts_tenant(fn) is expected


def test_methods_bound_in_cpp_state_their_tenant_keyword():
    from quarlo.runtime.knowledge.registries import KnowledgeRegistry

    registry = KnowledgeRegistry()
    assert _accepts_tenant(registry.get) and _accepts_tenant(registry.list_sources)
    assert not _accepts_tenant(StorageRegistry().get)


def test_needs_gate():
    assert not _needs_gate(TenantStore())
    assert _needs_gate(PlainStore())
    assert not _needs_gate(object())

    class WithSearch(TenantStore):
        async def search(self, embedding, top_k, filters=None):
            return []

    assert _needs_gate(WithSearch())

    class NotCallable(TenantStore):
        store = 5

    assert _needs_gate(NotCallable())
    assert not _needs_gate(_TenantGate(PlainStore()))


async def test_gate_passes_default_namespace_calls_through():
    inner = PlainStore()
    gate = _TenantGate(inner)
    assert await gate.get("k") == "value of k"
    assert await gate.store("k", 1) is None
    await gate.store("k", 1, {"m": 1})
    assert await gate.delete("k") is None
    assert await gate.all() == ["all"]
    assert await gate.search([1.0], 3) == [("k", 1.0)]
    assert inner.calls == [
        ("get", ("k",), {}),
        ("store", ("k", 1), {}),
        ("store", ("k", 1, {"m": 1}), {}),
        ("search", ([1.0], 3), {"filters": None}),
    ]


@pytest.mark.parametrize("tenant", ["acme", ""])
async def test_gate_refuses_named_tenants(tenant):
    inner = PlainStore()
    gate = _TenantGate(inner)
    with pytest.raises(TenantUnsupportedError) as err:
        await gate.get("k", tenant=tenant)
    assert str(err.value).startswith(f"PlainStore.get() cannot scope by tenant, so tenant={tenant!r} cannot be served.")
    assert inner.calls == []
    with pytest.raises(ValueError):
        await gate.get("k", tenant="__default__")
    with pytest.raises(TypeError):
        await gate.get("k", "acme")


async def test_gate_refuses_even_a_store_that_takes_tenants():
    gate = _TenantGate(TenantStore())
    with pytest.raises(TenantUnsupportedError):
        await gate.all(tenant="acme")


async def test_missing_operation_checked_before_tenant():
    gate = _TenantGate(PlainStore())
    for tenant in (None, "acme"):
        with pytest.raises(AttributeError, match=r"^PlainStore has no attribute 'search_text'$"):
            await gate.search_text("q", 3, tenant=tenant)


def test_gate_forwarding_listing_and_repr():
    inner = PlainStore()
    gate = _TenantGate(inner)
    assert gate.per_tenant_index("acme") == "index acme" and gate.extra == "x"
    assert gate._inner is inner
    assert dir(gate) == ["all", "alpha", "delete", "get", "store"]
    assert repr(gate) == "_TenantGate(P)"
    assert gate._GATED == ("store", "get", "delete", "all", "search", "search_text")
    gate.extra = "own"
    assert gate.extra == "own" and inner.extra == "x"
    with pytest.raises(AttributeError):
        gate.nothing


def test_registry():
    reg = StorageRegistry()
    assert reg.list_concerns() == []
    with pytest.raises(KeyError) as err:
        reg.get("metadata")
    assert str(err.value) == "\"No storage provider registered for concern 'metadata'\""
    stores = {name: TenantStore() for name in ("metadata", "content", "vector", "binary")}
    for name, store in stores.items():
        reg.register(name, store)
    assert reg.list_concerns() == ["metadata", "content", "vector", "binary"]
    assert reg.get("content") is stores["content"]
    plain = PlainStore()
    reg.register("content", plain)
    gate = reg.get("content")
    assert repr(gate).startswith("_TenantGate(") and gate.extra == "x"
    assert reg.list_concerns() == ["metadata", "content", "vector", "binary"]
    reg.register("extra", gate)
    assert reg.get("extra") is gate
    reg.register("none", None)
    assert reg.get("none") is None
    with pytest.raises(KeyError):
        reg.get("Metadata")
    reg.list_concerns().append("x")
    assert "x" not in reg.list_concerns()


def test_concern_interfaces():
    class V(VectorStore):
        store = get = delete = all = TenantStore.all

    with pytest.raises(TypeError):
        V()

    class V2(V):
        async def search(self, embedding, top_k, filters=None, *, tenant=None):
            return await super().search(embedding, top_k)

    assert isinstance(V2(), StorageProvider)
    for cls in (MetadataStore, BinaryStore):
        assert cls.__abstractmethods__ == {"store", "get", "delete", "all"}
    assert ContentStore.__abstractmethods__ == {"store", "get", "delete", "all", "search_text"}


async def test_base_operations_return_none():
    class V(VectorStore):
        async def store(self, key, value, metadata=None, *, tenant=None):
            return await super().store(key, value)

        get = delete = all = TenantStore.all

        async def search(self, embedding, top_k, filters=None, *, tenant=None):
            return await super().search(embedding, top_k)

    assert await V().store("k", 1) is None
    assert await V().search([1.0], 1) is None


def test_tenant_unsupported_error():
    err = TenantUnsupportedError(PlainStore(), "search_text", "acme")
    assert str(err) == (
        "PlainStore.search_text() cannot scope by tenant, so tenant='acme' cannot be served. Reading unscoped "
        "would return other tenants' rows. Upgrade the store to accept a `tenant` keyword, or use the default "
        "namespace (tenant=None)."
    )
    assert isinstance(err, RuntimeError) and not isinstance(err, QuarloError)
    assert err.args == (str(err),)
    assert not hasattr(err, "tenant")


class _Chunks(TenantStore):
    async def search(self, embedding, top_k, filters=None, *, tenant=None):
        return []


def _overriding(name, fn):
    return type("V", (_Chunks,), {name: fn})


async def _pass_through(self, *a, **k):
    return await super(type(self), self).search(*a, **k)


async def _args_only(self, *args):
    return None


async def _kwargs_only(self, key, **kw):
    return None


async def _no_tenant(self, key):
    return None


ADVICE = " passes its arguments on but does not name `tenant`: an override written with *args or **kwargs must name it, as in "


@pytest.mark.parametrize("overridden, fn, called, advice", [
    ("search", _pass_through, "store", "V.search(*a, **k)" + ADVICE + "search(self, *a, tenant=None, **k)."),
    ("get", _args_only, "all", "V.get(*args)" + ADVICE + "get(self, *args, tenant=None)."),
    ("delete", _kwargs_only, "get", "V.delete(key, **kw)" + ADVICE + "delete(self, key, *, tenant=None, **kw)."),
    ("delete", _no_tenant, "store", ""),
], ids=["catch-all", "args-only", "kwargs-only", "plain"])
async def test_refusal_names_the_operation_that_takes_no_tenant(overridden, fn, called, advice):
    """The gate refuses the whole store, whichever operation is called: its error names the one whose
    signature lacks `tenant` (not the one called), and says how a pass-through override names it."""
    registry = StorageRegistry()
    registry.register("vector", _overriding(overridden, fn)())
    gate = registry.get("vector")
    args = {"store": ("k", [1.0]), "get": ("k",), "all": (), "delete": ("k",)}[called]
    with pytest.raises(TenantUnsupportedError) as err:
        await getattr(gate, called)(*args, tenant="t1")
    assert str(err.value) == (
        f"V.{overridden}() cannot scope by tenant, so tenant='t1' cannot be served. Reading unscoped would return "
        "other tenants' rows. Upgrade the store to accept a `tenant` keyword, or use the default namespace "
        "(tenant=None)." + (" " + advice if advice else ""))


async def test_a_pass_through_that_names_tenant_is_not_gated():
    from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
    from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
    from quarlo.runtime.knowledge.storage_impl import (InMemoryBinaryStore, InMemoryContentStore,
                                                       InMemoryMetadataStore, InMemoryVectorStore)

    calls = []

    def logged(tenant_named):
        async def search(self, *a, **k):
            calls.append(k.get("tenant"))
            return await InMemoryVectorStore.search(self, *a, **k)

        async def search_naming_tenant(self, *a, tenant=None, **k):
            calls.append(tenant)
            return await InMemoryVectorStore.search(self, *a, tenant=tenant, **k)

        return type("V", (InMemoryVectorStore,), {"search": search_naming_tenant if tenant_named else search})

    async def ingest_and_search(vector_cls):
        registry = StorageRegistry()
        for name, store in {"metadata": InMemoryMetadataStore(), "content": InMemoryContentStore(),
                            "vector": vector_cls(), "binary": InMemoryBinaryStore()}.items():
            registry.register(name, store)

        class Embedder:
            async def embed(self, text):
                return [float(len(text)), 1.0]

            async def batch(self, texts):
                return [[float(len(t)), 1.0] for t in texts]

        runtime = KnowledgeRuntime(storage_registry=registry, embedder=Embedder())
        await runtime.ingest(KnowledgeIngestRequest(documents=[{"id": "d", "content": "apt mirrors"}], source_id="s",
                                                    tenant="t1"))
        return [c.id for c in await runtime.search("apt", strategy="semantic", tenant="t1")]

    # The runtime reports the ingest's failure with the gate's words.
    with pytest.raises(RuntimeError, match=r"V\.search\(\) cannot scope by tenant.* must name it, as in "
                                           r"search\(self, \*a, tenant=None, \*\*k\)\.$"):
        await ingest_and_search(logged(False))
    assert await ingest_and_search(logged(True)) == ["s:d:0"] and calls == ["t1"]
