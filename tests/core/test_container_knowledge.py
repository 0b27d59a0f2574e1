"""The container's knowledge runtime: storage concerns, options and registry services, then the runtime it
builds end to end: real documents ingested and searched, incremental records on a SQLite file, tenants
kept apart, and the container's workflow runtime running knowledge and memory nodes over it."""
import pathlib
import uuid

import pytest
import yaml

from quarlo.config.loader import ConfigLoader
from quarlo.core import container as module
from quarlo.core.container import Container
from quarlo.errors.config import ConfigValidationError
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.incremental import InMemoryRecordManager, SQLiteRecordManager
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest
from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest
from quarlo.runtime.knowledge.policies.retrieval import RETRIEVAL_POLICY_DEFAULT, RETRIEVAL_POLICY_FAST
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore, InMemoryContentStore, InMemoryMetadataStore, InMemoryVectorStore,
)
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, WorkflowDefinition, WorkflowRequest, WorkflowStatus,
)

TESTS = pathlib.Path(__file__).resolve().parents[1]
PAGES = TESTS / "fixtures" / "web" / "pages"
DOCUMENTS = [PAGES / "zlib-how.html", PAGES / "users-and-groups.html", PAGES / "rustdoc-book.html",
             TESTS / "runtime" / "knowledge" / "fixtures" / "report.pdf"]


def vector(text):
    return [float(text.lower().count(c)) + 0.5 for c in "aeiost"]


class EmbeddingProvider:
    """Deterministic: a vector of letter counts. Registered under the name the container looks up."""

    def __init__(self):
        self.texts = 0

    async def embed(self, text):
        self.texts += 1
        return vector(text)

    async def batch(self, texts):
        self.texts += len(texts)
        return [vector(t) for t in texts]


class VectorStore(InMemoryVectorStore):
    pass


def names(registry):
    return [r.name for r in registry.all()]


def configured(options=None):
    c = Container()
    if options is not None:
        c.config.from_dict({"knowledge": {"options": options}})
    return c


def from_file(tmp_path, sections):
    """A container filled from a YAML configuration file, as the engine fills it."""
    path = tmp_path / f"quarlo-{uuid.uuid4().hex[:6]}.yaml"
    path.write_text(yaml.safe_dump(sections))
    c = Container()
    c.config.from_dict(ConfigLoader(str(path)).load().model_dump())
    return c


# ---- wiring ----

def test_defaults_without_a_section():
    c = Container()
    rt = c.knowledge_runtime()
    assert isinstance(rt, KnowledgeRuntime) and c.knowledge_runtime() is rt
    registry = rt._storage_registry
    kinds = [type(registry.get(n)) for n in ("metadata", "content", "vector", "binary")]
    assert kinds == [InMemoryMetadataStore, InMemoryContentStore, InMemoryVectorStore, InMemoryBinaryStore]
    assert rt._embedder is None and rt._record_manager is None and rt._retrieval_policy is RETRIEVAL_POLICY_DEFAULT
    assert names(rt._reranker_registry) == ["rrf"] and "parent_document" not in names(rt._strategy_registry)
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


@pytest.mark.parametrize("value,expected", [("on", True), (1, True), (0, False), ("", False), (None, False)])
def test_switches_follow_true_like_values(value, expected):
    rt = configured({"enable_cross_encoder": value, "enable_parent_document": value,
                     "child_chunk_size": 50}).knowledge_runtime()
    assert ("cross_encoder" in names(rt._reranker_registry)) is expected
    assert ("parent_document" in names(rt._strategy_registry)) is expected


def test_options_pass_through_and_registry_services(tmp_path, caplog):
    c = configured({"retrieval_policy": RETRIEVAL_POLICY_FAST, "graph_db_path": str(tmp_path / "kg.db"),
                    "cache_ttl": 12, "child_chunk_size": 64})
    c.register(EmbeddingProvider, EmbeddingProvider)
    c.register(VectorStore, VectorStore)
    rt = c.knowledge_runtime()
    assert rt._retrieval_policy is RETRIEVAL_POLICY_FAST and rt._cache_ttl == 12 and rt._child_chunk_size == 64
    assert isinstance(rt._embedder, EmbeddingProvider) and type(rt._storage_registry.get("vector")) is VectorStore
    assert isinstance(rt._graph_store, SqliteGraphStore) and rt._graph_store is c.doc_graph_store()
    assert not [r for r in caplog.records if "config.knowledge.options" in r.getMessage()]
    # an empty policy mapping falls back to the default
    assert configured({"retrieval_policy": {}}).knowledge_runtime()._retrieval_policy is RETRIEVAL_POLICY_DEFAULT


READ_KEYS = ("['cache_provider', 'cache_ttl', 'child_chunk_size', 'enable_cross_encoder', 'enable_parent_document', "
             "'graph_db_path', 'graph_provider', 'incremental', 'incremental_sqlite_path', 'multi_query_provider', "
             "'retrieval_policy']")


@pytest.mark.parametrize("build", [
    lambda c: c.knowledge_runtime(), lambda c: c.doc_graph_store(), lambda c: c.community_store(),
    lambda c: module._create_knowledge_runtime(options=c.config.knowledge()["options"]),
], ids=["knowledge_runtime", "doc_graph_store", "community_store", "_create_knowledge_runtime"])
def test_an_option_key_nothing_reads_is_refused_before_anything_is_built(build, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    c = configured({"incremental": True, "incremental_sqlite_pth": "records.db", "graph_db_path": "kg.db",
                    "api_secret": "hunter2"})
    with pytest.raises(ConfigValidationError) as err:
        build(c)
    error = err.value
    assert error.message == (
        "config.knowledge.options has 2 key(s) nothing reads: ['api_secret', 'incremental_sqlite_pth']. The "
        f"knowledge runtime and its graph and community stores read {READ_KEYS}. Check for a typo \u2014 an unread "
        "option would otherwise look like it took effect.")
    assert error.code == "CONFIG_VALIDATION_ERROR" and error.details["section"] == "knowledge.options"
    assert error.details["keys"] == ["incremental_sqlite_pth", "api_secret"] and "hunter2" not in str(error.details)
    assert list(tmp_path.iterdir()) == []  # no graph, community or record file was made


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
    other = module._create_knowledge_runtime()
    assert other._storage_registry.get("content") is not rt._storage_registry.get("content")


# ---- end to end ----

def request_for(tenant, paths=DOCUMENTS, source_id="docs"):
    return KnowledgeIngestRequest(documents=[{"path": str(p), "id": p.name} for p in paths], source_id=source_id,
                                  source_title="Debian and Rust pages", chunk_strategy="recursive", chunk_size=600,
                                  chunk_overlap=40, tenant=tenant)


async def test_ingest_and_search_real_documents_through_a_configured_container(tmp_path):
    records = tmp_path / "records.db"
    c = from_file(tmp_path, {"knowledge": {"options": {"incremental": True,
                                                       "incremental_sqlite_path": str(records)}}})
    c.register(EmbeddingProvider, EmbeddingProvider)
    rt = c.knowledge_runtime()
    first = await rt.ingest(request_for("acme"))
    assert (first.status, first.error) == ("success", None) and first.chunks_created > len(DOCUMENTS)
    assert records.exists() and isinstance(rt._record_manager, SQLiteRecordManager)
    found = await rt.search("deflateInit", strategy="keyword", max_results=3, tenant="acme")
    assert found and all(c.id.startswith("docs:zlib-how.html:") for c in found)
    assert "deflateInit" in found[0].content and found[0].source_title == "zlib Usage Example"
    for strategy in (None, "semantic", "hybrid"):
        assert await rt.search("system users and groups", strategy=strategy, tenant="acme")
    embedded = rt._embedder.texts
    # unchanged documents are not embedded again: the records on the SQLite file say they are current
    again = await rt.ingest(request_for("acme"))
    assert again.chunks_created == first.chunks_created and rt._embedder.texts - embedded <= 1
    stats = await rt.stats(tenant="acme")
    assert stats.total_sources == 1 and stats.total_chunks == first.chunks_created


async def test_no_operation_of_the_container_runtime_crosses_a_tenant(tmp_path):
    """Two tenants, the same source and document ids in both."""
    c = from_file(tmp_path, {"knowledge": {"options": {"incremental": True}}})
    c.register(EmbeddingProvider, EmbeddingProvider)
    rt = c.knowledge_runtime()
    assert (await rt.ingest(request_for("acme", DOCUMENTS[:2]))).status == "success"
    assert (await rt.ingest(request_for("globex", DOCUMENTS[2:]))).status == "success"
    acme = await rt.search("deflateInit", strategy="keyword", tenant="acme")
    assert acme and all(c.source_id == "docs" for c in acme)
    for strategy in ("keyword", "semantic", "hybrid"):
        seen = await rt.search("deflateInit compression zlib", strategy=strategy, max_results=50, tenant="globex")
        assert all("deflate" not in chunk.content for chunk in seen)
    assert await rt.search("deflateInit", tenant=None) == [] and await rt.search("deflateInit", tenant="initech") == []
    content = rt._storage_registry.get("content")
    acme_ids = {chunk.id for chunk in await content.all(tenant="acme")}
    globex_ids = {chunk.id for chunk in await content.all(tenant="globex")}
    assert acme_ids and globex_ids and not acme_ids & globex_ids
    shared = sorted(acme_ids)[0]
    with pytest.raises(RuntimeError, match="not found"):
        await rt.update(KnowledgeUpdateRequest(shared, "rewritten", {}, 1, tenant="globex"))
    assert (await rt.delete(KnowledgeDeleteRequest(chunk_ids=sorted(acme_ids), tenant="globex"))).deleted_count == 0
    assert {chunk.id for chunk in await content.all(tenant="acme")} == acme_ids
    assert rt.get_source("docs", tenant="acme") is not rt.get_source("docs", tenant="globex")
    assert await rt.delete_source("docs", tenant="globex") is True
    assert rt.get_source("docs", tenant="globex") is None and rt.get_source("docs", tenant="acme") is not None
    assert (await rt.reindex(KnowledgeReindexRequest("docs", tenant="acme"))).chunks_reindexed >= 1
    assert (await rt.stats(tenant="acme")).total_sources == 1 and (await rt.stats(tenant="globex")).total_sources == 0
    assert await rt.search("deflateInit", strategy="keyword", tenant="acme")


def definition():
    nodes = [
        NodeDefinition("ingest", "knowledge", {"operation": "ingest", "source_id": "docs", "source_title": "Pages",
                                               "documents": "$input.documents"}),
        NodeDefinition("search", "knowledge", {"query": "$input.question", "strategy": "keyword", "max_results": 2}),
        NodeDefinition("remember", "memory", {"operation": "store", "content": "$input.note"}),
        NodeDefinition("recall", "memory", {"operation": "search", "query": "$input.question_of_memory"}),
    ]
    edges = [EdgeDefinition(a.name, b.name) for a, b in zip(nodes, nodes[1:])]
    return WorkflowDefinition("research", "1.0", "ingest, search, remember, recall", nodes, edges)


async def test_the_container_workflow_runtime_runs_knowledge_and_memory_nodes(tmp_path):
    memory_file = tmp_path / "memory.db"
    c = from_file(tmp_path, {"memory": {"backend": "sqlite", "url": str(memory_file),
                                        "options": {"strategy": "keyword"}}})
    c.register(EmbeddingProvider, EmbeddingProvider)
    workflows = c.workflow_runtime()
    assert workflows is c.workflow_runtime()
    await workflows.register_workflow(definition())
    docs = {"acme": [{"path": str(DOCUMENTS[0]), "id": "page"}],
            "globex": [{"path": str(DOCUMENTS[1]), "id": "page"}]}
    outputs = {}
    for tenant in ("acme", "globex"):
        result = await workflows.execute(WorkflowRequest(
            "research", tenant_id=tenant,
            input={"documents": docs[tenant], "question": "deflateInit", "note": f"deflate notes of {tenant}",
                   "question_of_memory": "deflate notes"}))
        assert result.status == WorkflowStatus.COMPLETED, result.error
        outputs[tenant] = result.output
    acme, globex = outputs["acme"], outputs["globex"]
    assert acme["ingest"]["chunks_created"] > 0 and globex["ingest"]["chunks_created"] > 0
    assert acme["search"]["count"] >= 1 and "deflate" in acme["search"]["chunks"][0]["content"].lower()
    assert globex["search"]["count"] == 0
    assert [hit["content"] for hit in acme["recall"]["results"]] == ["deflate notes of acme"]
    assert [hit["content"] for hit in globex["recall"]["results"]] == ["deflate notes of globex"]
    # the knowledge runtime and the memory backend are the container's own
    knowledge = c.knowledge_runtime()
    assert [s.id for s in knowledge.list_sources(tenant="acme")] == ["docs"]
    backend = c.memory.backend()
    assert isinstance(backend, SQLiteBackend) and memory_file.exists()
    assert {r.content for r in await c.memory.runtime().all("globex")} == {"deflate notes of globex"}
