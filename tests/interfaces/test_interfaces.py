import inspect
import json
import subprocess
import sys
import warnings

import pytest

import quarlo.interfaces as interfaces
from quarlo.interfaces import models
from quarlo.interfaces.ai import embedding, knowledge, mcp, memory, rag, workflow
from quarlo.interfaces.infrastructure import cache, health, queue, search_engine, storage, vector_store

# (interface, {operation: (parameters after self, is async)})
CONTRACTS = [
    (mcp.MCPServer, {"list_tools": ("", True), "call_tool": ("name, arguments", True)}),
    (embedding.EmbeddingProvider, {"embed": ("texts", True), "dimension": ("", False)}),
    (knowledge.KnowledgeProvider, {"query": ("question, context=None", True)}),
    (rag.RAGPipeline, {"ingest": ("documents", True), "retrieve": ("query, top_k=5", True),
                       "generate": ("query, context", True)}),
    (workflow.Workflow, {"execute": ("input", True), "steps": ("", False)}),
    (cache.Cache, {"get": ("key", True), "set": ("key, value, ttl=None", True), "delete": ("key", True),
                   "exists": ("key", True)}),
    (health.HealthCheck, {"check": ("", True)}),
    (queue.QueueProvider, {"enqueue": ("queue, message", True), "dequeue": ("queue, timeout=0", True),
                           "ack": ("queue, message_id", True)}),
    (search_engine.SearchEngine, {"index": ("index, documents", True),
                                  "search": ("index, query, limit=10, **filters", True)}),
    (storage.Storage, {"put": ("key, data, metadata=None", True), "get": ("key", True), "delete": ("key", True),
                       "list": ("prefix", True)}),
    (vector_store.VectorStore, {"upsert": ("collection, vectors", True),
                                "search": ("collection, query, limit=10, filter=None", True),
                                "delete": ("collection, ids", True)}),
]


def params_text(fn):
    sig = inspect.signature(fn)
    parts = []
    for p in list(sig.parameters.values())[1:]:
        if p.kind is p.VAR_KEYWORD:
            parts.append(f"**{p.name}")
        elif p.default is p.empty:
            parts.append(p.name)
        else:
            parts.append(f"{p.name}={p.default!r}")
    return ", ".join(parts)


def implement(interface, ops, skip=None):
    ns = {}
    for name, (_, is_async) in ops.items():
        if name == skip:
            continue

        if is_async:
            async def op(self, *args, __name=name, **kwargs):
                return await getattr(interface, __name)(self, *args, **kwargs)
        else:
            def op(self, *args, __name=name, **kwargs):
                return getattr(interface, __name)(self, *args, **kwargs)
        ns[name] = op
    return type("Impl", (interface,), ns)


@pytest.mark.parametrize("interface, ops", CONTRACTS, ids=[c[0].__name__ for c in CONTRACTS])
async def test_interface_contract(interface, ops):
    assert interface.__bases__ == (__import__("abc").ABC,)
    assert sorted(interface.__abstractmethods__) == sorted(ops)
    with pytest.raises(TypeError):
        interface()
    for name, (params, is_async) in ops.items():
        fn = getattr(interface, name)
        assert params_text(fn) == params, name
        assert inspect.iscoroutinefunction(fn) is is_async
        with pytest.raises(TypeError):
            implement(interface, ops, skip=name)()
    impl = implement(interface, ops)()
    for name, (params, is_async) in ops.items():
        args = [p for p in params.split(", ") if p and "=" not in p and not p.startswith("**")]
        result = getattr(impl, name)(*range(len(args)))
        assert (await result if is_async else result) is None


def test_reexports_are_the_home_classes():
    from quarlo.agents.base import Agent
    from quarlo.core.types import ToolResult
    from quarlo.interfaces.ai import agent, llm_provider, tool
    from quarlo.plugins.lifecycle import HealthStatus
    from quarlo.providers.base import LLMProvider
    from quarlo.tools.base import Tool

    assert agent.Agent is Agent and agent.__all__ == ["Agent"]
    assert llm_provider.LLMProvider is LLMProvider is interfaces.LLMProvider
    assert tool.Tool is Tool and tool.__all__ == ["Tool"]
    assert models.ToolResult is ToolResult and models.HealthStatus is HealthStatus is interfaces.HealthStatus
    assert health.HealthStatus is HealthStatus and rag.Document is models.Document
    assert HealthStatus.HEALTHY == "healthy" and [m.value for m in HealthStatus] == [
        "unknown", "healthy", "degraded", "unhealthy", "error"]


def test_namesakes_are_distinct_classes():
    from quarlo.embedding.base import EmbeddingProvider
    from quarlo.memory.backend import MemoryBackend

    assert embedding.EmbeddingProvider is not EmbeddingProvider
    assert memory.MemoryBackend is not MemoryBackend
    assert not issubclass(memory.MemoryBackend, MemoryBackend) and not issubclass(MemoryBackend, memory.MemoryBackend)


def test_package_exports():
    assert interfaces.__all__ == ["LLMProvider", "CompletionResult", "Document", "EmbeddingResult", "HealthStatus",
                                  "IngestResult", "RetrievalResult", "SearchResult", "ToolResult", "Vector"]
    import quarlo.interfaces.ai as ai
    import quarlo.interfaces.infrastructure as infra

    assert ai.__all__ == ["agent", "embedding", "knowledge", "llm_provider", "mcp", "memory", "rag", "tool",
                          "workflow"]
    assert infra.__all__ == ["cache", "health", "queue", "search_engine", "storage", "vector_store"]
    assert all(inspect.ismodule(getattr(ai, n)) for n in ai.__all__)
    assert all(inspect.ismodule(getattr(infra, n)) for n in infra.__all__)


IMPORT_PROBE = """
import json, sys, warnings
warnings.simplefilter("error")
before = set(sys.modules)
import {target}
new = sorted(m for m in set(sys.modules) - before if m.startswith("quarlo.interfaces") or m in (
    "quarlo.agents.base", "quarlo.providers.base", "quarlo.tools.base"))
print(json.dumps(new))
"""

AI = ["quarlo.interfaces.ai." + n for n in ("agent", "embedding", "knowledge", "llm_provider", "mcp", "memory", "rag",
                                             "tool", "workflow")]
INFRA = ["quarlo.interfaces.infrastructure." + n for n in ("cache", "health", "queue", "search_engine", "storage",
                                                            "vector_store")]
BASE = ["quarlo.agents.base", "quarlo.interfaces", "quarlo.interfaces.ai", "quarlo.interfaces.models",
        "quarlo.providers.base", "quarlo.tools.base"] + AI


@pytest.mark.parametrize("target, expected", [
    ("quarlo.interfaces", BASE),
    ("quarlo.interfaces.models", BASE),
    ("quarlo.interfaces.ai.mcp", BASE),
    ("quarlo.interfaces.infrastructure.cache", BASE + ["quarlo.interfaces.infrastructure"] + INFRA),
])
def test_import_shape_in_a_fresh_interpreter(target, expected):
    out = subprocess.run([sys.executable, "-c", IMPORT_PROBE.format(target=target)], capture_output=True, text=True,
                         check=True)
    assert json.loads(out.stdout) == sorted(expected)


def test_deprecated_memory_backend_warns_at_the_class_statement():
    with pytest.warns(DeprecationWarning) as record:
        class Legacy(memory.MemoryBackend):  # the warning points here
            async def store(self, key, value, **kwargs):
                self.kw = kwargs

            async def retrieve(self, key):
                return None

            async def search(self, query, limit=10):
                return [limit]

            async def delete(self, key):
                return True
    (w,) = record.list
    line = inspect.getsourcelines(test_deprecated_memory_backend_warns_at_the_class_statement)[1] + 2
    assert w.filename == __file__ and w.lineno == line
    assert str(w.message) == (
        f"{__name__}.test_deprecated_memory_backend_warns_at_the_class_statement.<locals>.Legacy subclasses the "
        "DEPRECATED quarlo.interfaces.ai.memory.MemoryBackend, a name-twin of the live storage ABC with a different "
        "contract. Implement quarlo.memory.backend.MemoryBackend instead.")
    with pytest.warns(DeprecationWarning, match=r"\.Further subclasses"):
        class Further(Legacy):
            pass
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Legacy()  # instantiation does not warn


def test_deprecated_memory_backend_hands_keywords_on():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError):  # refused before any warning
            class Bad(memory.MemoryBackend, flavour="x"):
                pass

    seen = {}

    class Hook:
        def __init_subclass__(cls, **kwargs):
            seen.update(kwargs)

    with pytest.warns(DeprecationWarning):
        class Mixed(memory.MemoryBackend, Hook, flavour="x"):
            pass
    assert seen == {"flavour": "x"}


@pytest.mark.parametrize("cls, kwargs, expected", [
    (models.CompletionResult, {"text": "t"}, {"text": "t", "model": "", "tokens_input": 0, "tokens_output": 0,
                                              "finish_reason": None}),
    (models.EmbeddingResult, {"vector": [1, 2.5]}, {"vector": [1.0, 2.5], "model": "", "tokens": 0}),
    (models.RetrievalResult, {"content": "c", "score": "0.5"}, {"content": "c", "score": 0.5, "document_id": None,
                                                                 "metadata": {}}),
    (models.IngestResult, {}, {"documents_added": 0, "documents_failed": 0, "errors": []}),
    (models.SearchResult, {"id": "a", "score": 1, "ignored": True}, {"id": "a", "score": 1.0, "metadata": {}}),
])
def test_models_defaults_and_conversion(cls, kwargs, expected):
    record = cls(**kwargs)
    assert record.model_dump() == expected and record == cls(**kwargs)
    assert list(cls.model_fields) == list(expected)


def test_models_own_their_containers_and_refuse_bad_input():
    a, b = models.Document(id="1", content="x"), models.Document(id="2", content="y")
    a.metadata["k"] = 1
    assert b.metadata == {}
    r1, r2 = models.IngestResult(), models.IngestResult()
    r1.errors.append("e")
    assert r2.errors == []
    for cls, kwargs, field in [(models.SearchResult, {"id": "x"}, "score"), (models.Vector, {"id": "x"}, "values"),
                               (models.Document, {"id": "x"}, "content"),
                               (models.SearchResult, {"id": "x", "score": "high"}, "score")]:
        with pytest.raises(ValueError) as info:
            cls(**kwargs)
        assert type(info.value).__name__ == "ValidationError" and f"\n  {field}: " in str(info.value)
        assert str(info.value).startswith(f"1 validation error for {cls.__name__}")
