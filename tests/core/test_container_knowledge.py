"""The container's knowledge runtime: storage concerns, options and registry services, and a real
ingest and search through the runtime it builds."""
import pytest

from quarlo.core import container as module
from quarlo.core.container import Container
from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.incremental import InMemoryRecordManager, SQLiteRecordManager
from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
from quarlo.runtime.knowledge.policies.retrieval import RETRIEVAL_POLICY_DEFAULT, RETRIEVAL_POLICY_FAST
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore, InMemoryContentStore, InMemoryMetadataStore, InMemoryVectorStore,
)


def vector(text):
    return [float(text.lower().count(c)) + 0.5 for c in "aeiost"]


class EmbeddingProvider:
    """Deterministic: a vector of letter counts. Registered under the name the container looks up."""

    async def embed(self, text):
        return vector(text)

    async def batch(self, texts):
        return [vector(t) for t in texts]


class VectorStore(InMemoryVectorStore):
    pass


def configured(options=None):
    c = Container()
    if options is not None:
        c.config.from_dict({"knowledge": {"options": options}})
    return c


def test_defaults_without_a_section():
    c = Container()
    rt = c.knowledge_runtime()
    assert isinstance(rt, KnowledgeRuntime) and c.knowledge_runtime() is rt
    registry = rt._storage_registry
    kinds = [type(registry.get(n)) for n in ("metadata", "content", "vector", "binary")]
    assert kinds == [InMemoryMetadataStore, InMemoryContentStore, InMemoryVectorStore, InMemoryBinaryStore]
    assert rt._embedder is None and rt._record_manager is None and rt._retrieval_policy is RETRIEVAL_POLICY_DEFAULT
    assert isinstance(rt._graph_store, InMemoryGraphStore) and rt._graph_store is c.doc_graph_store()


@pytest.mark.parametrize("options,manager", [
    ({"incremental": True}, InMemoryRecordManager),
    ({"incremental": "yes", "incremental_sqlite_path": "records.db"}, SQLiteRecordManager),
    ({"incremental": 0, "incremental_sqlite_path": "records.db"}, None),
    ({"incremental_sqlite_path": "records.db"}, None),
])
def test_record_manager_follows_incremental(tmp_path, monkeypatch, options, manager):
    monkeypatch.chdir(tmp_path)
    rt = configured(options).knowledge_runtime()
    assert (rt._record_manager is None) if manager is None else isinstance(rt._record_manager, manager)
    assert (tmp_path / "records.db").exists() is (manager is SQLiteRecordManager)


def test_options_pass_through_and_registry_services(tmp_path):
    c = configured({"retrieval_policy": RETRIEVAL_POLICY_FAST, "graph_db_path": str(tmp_path / "kg.db"),
                    "cache_ttl": 12, "child_chunk_size": 64, "unknown": "ignored"})
    c.register(EmbeddingProvider, EmbeddingProvider)
    c.register(VectorStore, VectorStore)
    rt = c.knowledge_runtime()
    assert rt._retrieval_policy is RETRIEVAL_POLICY_FAST and rt._cache_ttl == 12 and rt._child_chunk_size == 64
    assert isinstance(rt._embedder, EmbeddingProvider) and type(rt._storage_registry.get("vector")) is VectorStore
    assert isinstance(rt._graph_store, SqliteGraphStore) and rt._graph_store is c.doc_graph_store()
    # an empty policy mapping falls back to the default
    assert configured({"retrieval_policy": {}}).knowledge_runtime()._retrieval_policy is RETRIEVAL_POLICY_DEFAULT


def test_a_scoped_vector_store_fails_the_build():
    c = Container()
    c.scoped(VectorStore, VectorStore)
    with pytest.raises(Exception) as info:
        c.knowledge_runtime()
    assert type(info.value).__name__ == "ScopeError"


def test_create_without_arguments():
    rt = module._create_knowledge_runtime()
    assert rt._graph_store is None and rt._retrieval_policy is RETRIEVAL_POLICY_DEFAULT
    assert type(rt._storage_registry.get("vector")) is InMemoryVectorStore


async def test_ingest_and_search_through_the_container_per_tenant(tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    (docs / "apt.txt").write_text("Debian installs packages with apt. Run apt update before apt install.\n")
    (docs / "vim.md").write_text("# Editors\n\nVim is a modal text editor; nano is a simpler one.\n")
    c = Container()
    c.register(EmbeddingProvider, EmbeddingProvider)
    rt = c.knowledge_runtime()
    entries = [{"path": str(p)} for p in sorted(docs.iterdir())]
    result = await rt.ingest(KnowledgeIngestRequest(documents=entries, source_id="docs", tenant="t1"))
    assert (result.status, result.error) == ("success", None) and result.chunks_created >= 2
    found = await rt.search("apt update", tenant="t1")
    assert found.chunks and "apt update" in found.chunks[0].content
    assert (await rt.search("apt update", tenant="t2")).chunks == []
    assert [s.id for s in rt.list_sources(tenant="t1")] == ["docs"] and rt.list_sources(tenant="t2") == []
