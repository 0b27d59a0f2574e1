"""KnowledgeRuntime: construction, pipeline registration, ingest, maintenance, retrieval and the catalogue,
driven from Python on the in-memory stores (and SQLite files where a store has them) with a deterministic
embedder and scripted providers."""

import asyncio
import json
import logging
import os
import pathlib
import shutil
import types

import pytest

from pages import Pages
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.infrastructure.web import ssrf
from quarlo.runtime.knowledge import KnowledgeRuntime as Exported
from quarlo.runtime.knowledge.contracts.models import (PARENT_MARKER, KnowledgeChunk, KnowledgeRetrievalRequest,
                                                      KnowledgeSource)
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.incremental import SQLiteRecordManager
from quarlo.runtime.knowledge.loaders import JSONLoader, TextLoader
from quarlo.runtime.knowledge.loaders.base import LoadedDocument
from quarlo.runtime.knowledge.loaders.registry import default_loader_registry
from quarlo.runtime.knowledge.observability import KnowledgeObservability
from quarlo.runtime.knowledge.pipeline.delete import DeletePipeline, KnowledgeDeleteRequest
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest, KnowledgeIngestResult
from quarlo.runtime.knowledge.pipeline.registry import KnowledgeOperation, KnowledgePipelineRegistry, PipelineResult
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest, UpdatePipeline
from quarlo.runtime.knowledge.registries import KnowledgeRegistry, RerankerRegistry, RetrievalStrategyRegistry
from quarlo.runtime.knowledge.retrieval import HybridRetriever, SemanticRetriever
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime, RagChunkRecord
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)

FIXTURES = pathlib.Path(__file__).parent / "fixtures"
OPS = [KnowledgeOperation.INGEST, KnowledgeOperation.UPDATE, KnowledgeOperation.DELETE, KnowledgeOperation.REINDEX,
       KnowledgeOperation.SEARCH]


def vector(text):
    return [float(text.lower().count(c)) + 0.5 for c in "aeiost"]


class Embedder:
    """Deterministic: a vector of letter counts."""

    async def embed(self, text):
        return vector(text)

    async def batch(self, texts):
        return [vector(t) for t in texts]


class Stores:
    def __init__(self, concerns=("metadata", "content", "vector", "binary")):
        self.metadata = InMemoryMetadataStore()
        self.content = InMemoryContentStore()
        self.vector = InMemoryVectorStore()
        self.binary = InMemoryBinaryStore()
        self.registry = StorageRegistry()
        for name in concerns:
            self.registry.register(name, getattr(self, name))


class ScriptedSearch:
    """A registered search pipeline answering with fixed chunks (or a failure), recording its requests."""

    def __init__(self, chunks=(), error=None):
        self.chunks = list(chunks)
        self.error = error
        self.requests = []

    async def execute(self, request):
        self.requests.append(request)
        if self.error is not None:
            return PipelineResult.fail(self.error)
        data = types.SimpleNamespace(
            chunks=self.chunks, total_chunks=len(self.chunks), sources=["all"], query=request.query,
            budget=request.budget, tokens_used=11, strategy_used=request.strategy, reranker_used="rrf",
            latency_ms=1.5, metadata={"from": "search"})
        return PipelineResult.ok(data)


class Scripted:
    """A pipeline returning one scripted PipelineResult and recording its requests."""

    def __init__(self, result):
        self.result = result
        self.requests = []

    async def execute(self, request):
        self.requests.append(request)
        return self.result


def names(registry):
    return [r.name for r in registry.all()]


@pytest.fixture
def stores():
    return Stores()


@pytest.fixture
def runtime(stores):
    return KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder())


@pytest.fixture
def documents(tmp_path):
    folder = tmp_path / "docs"
    folder.mkdir()
    (folder / "notes.txt").write_text("Apt keeps package lists in /var/lib/apt/lists.\n\nRun apt update first.")
    (folder / "guide.md").write_text("# Guide\n\nDebian releases are named after Toy Story characters.\n")
    (folder / "page.html").write_text(
        "<html><head><title>Mirrors</title></head><body><p>Choose a mirror close to you.</p></body></html>")
    shutil.copy(FIXTURES / "report.pdf", folder / "report.pdf")
    shutil.copy(FIXTURES / "paragraphs.docx", folder / "paragraphs.docx")
    return folder


def spec_request(folder, source_id="docs", tenant=None, ids=False, **kw):
    entries = [{"path": str(p), **({"id": p.name} if ids else {})} for p in sorted(folder.iterdir())]
    return KnowledgeIngestRequest(documents=entries, source_id=source_id, source_title="Docs", tenant=tenant, **kw)


# --- construction ----------------------------------------------------------------------------------


def test_defaults(caplog):
    caplog.set_level(logging.DEBUG, logger="quarlo.runtime.knowledge.runtime")
    rt = KnowledgeRuntime()
    assert Exported is KnowledgeRuntime
    assert names(rt._strategy_registry) == ["semantic", "keyword", "hybrid"]
    assert names(rt._reranker_registry) == ["rrf"]
    assert rt._cache_invalidator is None
    for accessor in ["retrieval_policy", "retrieval_strategy", "post_processor", "cache_integration",
                     "source_executor"]:
        assert getattr(rt, accessor) is None
    assert isinstance(rt.observability, KnowledgeObservability)
    assert rt._context_builder is rt.context_builder
    with pytest.raises(KeyError, match="No storage provider registered for concern 'content'"):
        rt.content_store
    assert rt._pipeline_registry.list() == OPS
    ingest = rt._pipeline_registry.get(KnowledgeOperation.INGEST)
    assert ingest._graph_store is None and ingest._graph_extractor is None
    assert caplog.records == []


def test_supplied_registries_keep_their_entries_and_receive_the_defaults(stores):
    semantic = SemanticRetriever(storage=stores.registry)
    strategies = RetrievalStrategyRegistry()
    strategies.register(semantic)
    rerankers = RerankerRegistry()
    rt = KnowledgeRuntime(strategy_registry=strategies, reranker_registry=rerankers, storage_registry=stores.registry)
    assert rt._strategy_registry is strategies and strategies.get("semantic") is semantic
    assert names(strategies) == ["semantic", "keyword", "hybrid"]
    assert names(rerankers) == ["rrf"]
    # A second runtime over the same registries adds nothing and shares the first one's entries.
    hybrid = strategies.get("hybrid")
    KnowledgeRuntime(strategy_registry=strategies, reranker_registry=rerankers, storage_registry=stores.registry)
    assert strategies.get("hybrid") is hybrid and names(strategies) == ["semantic", "keyword", "hybrid"]


class Provider:
    """A scripted chat model: `complete` and `conversation` answer from a list or a function."""

    def __init__(self, reply="[]"):
        self.reply = reply
        self.prompts = []

    async def complete(self, prompt, **kwargs):
        self.prompts.append(prompt)
        return self.reply(prompt) if callable(self.reply) else self.reply

    async def conversation(self, messages, **kwargs):
        return await self.complete(messages[-1].content)


def test_every_option_wraps_the_one_hybrid_entry(stores, caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.runtime.knowledge.runtime")
    strategies = RetrievalStrategyRegistry()
    supplied = HybridRetriever(storage=stores.registry)
    strategies.register(supplied)
    provider = Provider()
    graph = SqliteGraphStore()
    rerankers = RerankerRegistry()
    rt = KnowledgeRuntime(strategy_registry=strategies, reranker_registry=rerankers, storage_registry=stores.registry,
               multi_query_provider=provider, enable_cross_encoder=True, enable_parent_document=True,
               child_chunk_size=0, graph_provider=provider, graph_store=graph)
    assert names(strategies) == ["hybrid", "semantic", "keyword", "multi_query", "parent_document", "graph"]
    assert names(rerankers) == ["rrf", "cross_encoder"]
    for wrapper in ["multi_query", "parent_document", "graph"]:
        assert strategies.get(wrapper)._base is supplied
    assert strategies.get("multi_query")._embedder is None and strategies.get("multi_query")._provider is provider
    assert strategies.get("parent_document")._fetch_parent == stores.content.get
    assert strategies.get("graph")._chunk_lookup == stores.content.get
    assert (strategies.get("graph")._store, strategies.get("graph")._provider) == (graph, provider)
    assert caplog.records == []  # a child chunk size of 0 counts as set
    assert (rt._graph_provider, rt._graph_store) == (provider, graph)
    graph.close()


def test_parent_document_without_child_size_warns_once_per_construction(stores, caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.runtime.knowledge.runtime")
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, ScriptedSearch())
    rt = KnowledgeRuntime(storage_registry=stores.registry, enable_parent_document=True, pipeline_registry=registry)
    assert rt._strategy_registry.get("parent_document") is not None
    assert [r.getMessage() for r in caplog.records] == [
        "enable_parent_document=True but child_chunk_size is unset: ingest will not stamp parent_id, so "
        "parent_document retrieval silently falls back to returning child chunks themselves. Set child_chunk_size "
        "to enable parent expansion."]
    assert caplog.records[0].levelno == logging.WARNING


def test_present_wrappers_skip_the_content_store_lookup(caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.runtime.knowledge.runtime")
    strategies = RetrievalStrategyRegistry()
    existing = {}
    for name in ["parent_document", "graph", "multi_query"]:
        existing[name] = types.SimpleNamespace(name=name)
        strategies.register(existing[name])
    KnowledgeRuntime(strategy_registry=strategies, enable_parent_document=True, graph_provider=Provider(),
          graph_store=object(), multi_query_provider=Provider())
    assert all(strategies.get(n) is existing[n] for n in existing)
    assert caplog.records == []


@pytest.mark.parametrize("options", [
    {"enable_parent_document": True, "child_chunk_size": 100},
    {"graph_provider": object(), "graph_store": object()},
])
def test_wrappers_need_a_content_store(options):
    with pytest.raises(KeyError, match="No storage provider registered for concern 'content'"):
        KnowledgeRuntime(**options)


@pytest.mark.parametrize("graph", [{"graph_provider": Provider()}, {"graph_store": object()}])
def test_half_a_graph_builds_no_graph(stores, graph):
    rt = KnowledgeRuntime(storage_registry=stores.registry, **graph)
    assert rt._strategy_registry.get("graph") is None
    ingest = rt._pipeline_registry.get(KnowledgeOperation.INGEST)
    assert ingest._graph_store is None and ingest._graph_extractor is None
    assert (rt._graph_provider, rt._graph_store) == (graph.get("graph_provider"), graph.get("graph_store"))


def test_pipelines_share_the_runtime_collaborators(stores):
    cache = MemoryCache()
    embedder = Embedder()
    provider, graph = Provider(), object()
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=embedder, cache_provider=cache, cache_ttl=30.0,
                          graph_provider=provider, graph_store=graph, child_chunk_size=64)
    assert rt._cache_invalidator is not None and rt.cache_integration is None and rt._cache_ttl == 30.0
    reg = rt._pipeline_registry
    ingest, update, delete, reindex = (reg.get(op) for op in OPS[:4])
    assert ingest._storage is stores.registry and ingest._enrichment is rt._enrichment
    assert (ingest._embedder, ingest._child_chunk_size, ingest._graph_store) == (embedder, 64, graph)
    assert ingest._graph_extractor._provider is provider
    for p in (ingest, update, delete, reindex):
        assert p._cache_invalidator is rt._cache_invalidator and p._event_emitter is None
    assert delete._storage_registry is stores.registry
    assert update._embedder is embedder and reindex._embedder is embedder


def test_cache_ttl_alone_builds_nothing_and_the_search_pipeline_defaults_it():
    rt = KnowledgeRuntime(cache_ttl=12.0)
    assert rt._cache_invalidator is None and rt._cache_ttl == 12.0
    assert KnowledgeRuntime()._cache_ttl is None


def test_a_registry_holding_a_search_pipeline_is_left_as_it_is():
    registry = KnowledgePipelineRegistry()
    search = ScriptedSearch()
    registry.register(KnowledgeOperation.SEARCH, search)
    rt = KnowledgeRuntime(pipeline_registry=registry)
    assert registry.list() == [KnowledgeOperation.SEARCH] and registry.get(KnowledgeOperation.SEARCH) is search
    assert names(rt._strategy_registry) == ["semantic", "keyword", "hybrid"]
    rt._register_pipelines()
    assert registry.list() == [KnowledgeOperation.SEARCH]


@pytest.mark.parametrize("method, request_, message", [
    ("ingest", lambda: KnowledgeIngestRequest(documents=[{"path": "/nonexistent"}], source_id="s"),
     "Ingest pipeline not registered"),
    ("update", lambda: KnowledgeUpdateRequest("c", "x", {}, 1), "Update pipeline not registered"),
    ("delete", lambda: KnowledgeDeleteRequest(source_id="s"), "Delete pipeline not registered"),
    ("reindex", lambda: KnowledgeReindexRequest("s"), "Reindex pipeline not registered"),
    ("retrieve", lambda: KnowledgeRetrievalRequest("q"), "Search pipeline not registered"),
])
async def test_missing_pipelines_are_runtime_errors(method, request_, message):
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, ScriptedSearch())
    rt = KnowledgeRuntime(pipeline_registry=registry)
    registry.register(KnowledgeOperation.SEARCH, None)
    request = request_()
    before = getattr(request, "documents", None)
    with pytest.raises(RuntimeError) as info:
        await getattr(rt, method)(request)
    assert str(info.value) == message and type(info.value) is RuntimeError
    assert getattr(request, "documents", None) is before
    assert rt._loader_registry is None


def test_a_supplied_registry_without_search_gets_all_five(stores):
    registry = KnowledgePipelineRegistry()
    custom = Scripted(PipelineResult.ok("custom"))
    registry.register(KnowledgeOperation.INGEST, custom)
    KnowledgeRuntime(pipeline_registry=registry, storage_registry=stores.registry)
    assert isinstance(registry.get(KnowledgeOperation.INGEST), IngestPipeline)
    assert registry.list() == OPS
    first = [registry.get(op) for op in OPS]
    KnowledgeRuntime(pipeline_registry=registry)
    assert [registry.get(op) for op in OPS] == first


# --- ingest ----------------------------------------------------------------------------------------


async def test_ingest_a_folder_of_real_files(runtime, stores, documents):
    request = spec_request(documents)
    result = await runtime.ingest(request)
    assert isinstance(result, KnowledgeIngestResult)
    assert (result.source_id, result.status, result.error) == ("docs", "success", None)
    assert result.chunks_created >= 5
    texts = [d["content"] for d in request.documents]
    assert any("apt update" in t for t in texts) and any("Toy Story" in t for t in texts)
    assert any("mirror" in t for t in texts)
    assert all(set(d) <= {"content", "title", "metadata", "id"} for d in request.documents)
    assert [d["title"] for d in request.documents][2] == "Mirrors"
    [source] = runtime.list_sources()
    assert source is await stores.metadata.get("docs")
    assert runtime.get_source("docs") is source and source.state == "ready"
    stats = await runtime.stats()
    assert (stats.total_sources, stats.total_documents, stats.total_chunks) == (1, 5, source.chunk_count)
    assert stats.last_ingest is None


async def test_content_entries_pass_by_reference_and_load_nothing(runtime):
    entries = [{"content": "Debian is a free operating system.", "path": "/etc/shadow", "id": "a"},
               {"content": "", "title": "empty"}]
    pipeline = Scripted(PipelineResult.ok({"anything": 1}))
    runtime._pipeline_registry.register(KnowledgeOperation.INGEST, pipeline)
    request = KnowledgeIngestRequest(documents=list(entries), source_id="s")
    assert await runtime.ingest(request) == {"anything": 1}
    assert all(a is b for a, b in zip(pipeline.requests[0].documents, entries))
    assert runtime._loader_registry is None


class Loader:
    """A loader registry answering every spec with the same document."""

    def __init__(self, doc=None, fail=None):
        self.doc = doc or LoadedDocument(content="loaded", title="Loaded", metadata={"kind": "text", "shared": 1})
        self.fail = fail
        self.specs = []

    async def load_spec(self, spec):
        self.specs.append(spec)
        if self.fail is not None:
            raise self.fail
        return self.doc


@pytest.mark.parametrize("entry, expected", [
    ({"path": "a.txt"}, {"content": "loaded", "title": "Loaded", "metadata": {"kind": "text", "shared": 1}}),
    ({"path": "a.txt", "title": ""}, {"content": "loaded", "title": "Loaded",
                                      "metadata": {"kind": "text", "shared": 1}}),
    ({"url": "https://x", "title": None, "id": None}, {"content": "loaded", "title": "Loaded",
                                                       "metadata": {"kind": "text", "shared": 1}, "id": None}),
    ({"path": "a.txt", "title": "Mine", "metadata": {"shared": 2, "own": 3}, "id": "d1", "extra": 1},
     {"content": "loaded", "title": "Mine", "metadata": {"kind": "text", "shared": 2, "own": 3}, "id": "d1"}),
])
async def test_path_and_url_entries_are_loaded_and_merged(stores, entry, expected):
    loader = Loader()
    pipeline = Scripted(PipelineResult.ok("done"))
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, ScriptedSearch())
    registry.register(KnowledgeOperation.INGEST, pipeline)
    rt = KnowledgeRuntime(loader_registry=loader, pipeline_registry=registry, storage_registry=stores.registry)
    assert await rt.ingest(KnowledgeIngestRequest(documents=[entry], source_id="s")) == "done"
    [built] = pipeline.requests[0].documents
    assert built == expected and list(built) == list(expected)
    assert loader.specs == [entry] and rt._loader_registry is loader


class _BytesPath:
    """An os.PathLike whose __fspath__ answers bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)


@pytest.mark.parametrize("spell", [
    pytest.param(lambda p: p, id="str"), pytest.param(os.fsencode, id="bytes"), pytest.param(pathlib.Path, id="PathLike"),
    pytest.param(_BytesPath, id="PathLike-of-bytes"),
])
@pytest.mark.parametrize("name", ["notes.md", b"n\xffotes.MD"], ids=["text-name", "name-not-utf8"])
async def test_a_path_is_read_as_pythons_file_functions_read_it(stores, tmp_path, spell, name):
    path = os.path.join(os.fsencode(tmp_path), name) if isinstance(name, bytes) else str(tmp_path / name)
    with open(path, "wb") as f:
        f.write(b"# Notes\n\nThe bytes path reads like any other.")
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder())
    result = await rt.ingest(KnowledgeIngestRequest(documents=[{"path": spell(os.fsdecode(path)), "id": "n"}],
                                                    source_id="s"))
    assert (result.status, result.chunks_created) == ("success", 1)
    [chunk] = await stores.content.all()
    assert chunk.content.startswith("# Notes") and chunk.metadata["loader"] == "text"


@pytest.mark.parametrize("path, kind", [(5, "int"), (["a.md"], "list"), (3.5, "float")])
async def test_a_path_of_another_type_is_refused_by_its_type(stores, path, kind):
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder())
    with pytest.raises(RuntimeError, match=rf"^Ingest failed: Document spec 'path' must be str, bytes or os\.PathLike, "
                                           rf"not {kind}$") as info:
        await rt.ingest(KnowledgeIngestRequest(documents=[{"path": path}], source_id="s"))
    assert type(info.value.__cause__) is TypeError and await stores.content.all() == []


@pytest.mark.parametrize("entry, loader, message, cause", [
    ({"path": "a.txt", "metadata": None}, Loader(), "'NoneType' object is not iterable", TypeError),
    ({"title": "nothing"}, None, "Document spec needs 'content', 'path' or 'url'", ValueError),
    ({"url": "ftp://host/file"}, None, "Only http(s) URLs are supported, got: ftp://host/file", ValueError),
    ({"path": "a.txt"}, Loader(fail=OSError("disk gone")), "disk gone", OSError),
    ("not a mapping", Loader(), None, TypeError),
])
async def test_resolution_failures_wrap_the_cause_and_keep_the_request(stores, entry, loader, message, cause):
    rt = KnowledgeRuntime(storage_registry=stores.registry, loader_registry=loader)
    documents = [{"content": "fine"}, entry]
    request = KnowledgeIngestRequest(documents=documents, source_id="s")
    with pytest.raises(RuntimeError) as info:
        await rt.ingest(request)
    assert type(info.value) is RuntimeError and str(info.value).startswith("Ingest failed: ")
    if message is not None:
        assert str(info.value) == "Ingest failed: " + message
    assert isinstance(info.value.__cause__, cause)
    assert request.documents is documents
    assert rt.list_sources() == [] and await stores.metadata.get("s") is None


class DebianLoader:
    """A Python loader for an extension the system's loaders do not take."""

    def __init__(self):
        self.sources = []

    async def load(self, source):
        self.sources.append(source)
        return LoadedDocument(content="own " + source.rsplit("/", 1)[-1], title="Own", metadata={"loader": "mine"})


@pytest.fixture
def many(tmp_path):
    """Forty text files and one file of each other kind, with content entries and a Python loader's
    files among them: the entries of one ingest, and what loading each alone gives."""
    folder = tmp_path / "many"
    folder.mkdir()
    entries = []
    for i in range(40):
        (folder / f"n{i:02d}.txt").write_text(f"Note {i}: apt \u00e9t\u00e9 r\u00e9sum\u00e9.\r\n" * (i + 1))
        entries.append({"path": str(folder / f"n{i:02d}.txt"), "id": f"n{i}"})
        if i % 13 == 5:
            entries.append({"content": f"inline {i}"})
        if i % 17 == 8:
            (folder / f"r{i}.debian").write_text("x")
            entries.append({"path": str(folder / f"r{i}.debian"), "title": "Rules", "metadata": {"k": i}})
    (folder / "page.html").write_text("<html><head><title>T</title></head><body><p>Mirrors.</p></body></html>")
    (folder / "data.json").write_text('{"b": [1, "\u00e9"], "a": null}')
    (folder / "rows.csv").write_text("name,size\napt,3\n")
    shutil.copy(FIXTURES / "report.pdf", folder / "report.pdf")
    shutil.copy(FIXTURES / "paragraphs.docx", folder / "paragraphs.docx")
    for name in ("page.html", "data.json", "rows.csv", "report.pdf", "paragraphs.docx"):
        entries.insert(len(entries) // 2, {"path": str(folder / name), "metadata": {"kind": name}})
    return folder, entries


async def one_by_one(registry, entries):
    """Each entry resolved alone through the registry's load_spec, as the runtime's rules say."""
    out = []
    for entry in entries:
        if "content" in entry:
            out.append(entry)
            continue
        doc = await registry.load_spec(entry)
        built = {"content": doc.content, "title": entry.get("title") or doc.title,
                 "metadata": {**doc.metadata, **entry.get("metadata", {})}}
        if "id" in entry:
            built["id"] = entry["id"]
        out.append(built)
    return out


async def test_a_many_file_ingest_resolves_each_entry_in_order(stores, many):
    folder, entries = many
    own = DebianLoader()
    registry = default_loader_registry()
    registry.register_extension("debian", own)
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), loader_registry=registry)
    request = KnowledgeIngestRequest(documents=list(entries), source_id="many")
    assert (await rt.ingest(request)).status == "success"
    expected = await one_by_one(registry, entries)
    assert request.documents == expected
    assert [d.get("id") for d in request.documents] == [e.get("id") for e in entries]
    assert [c for c in request.documents if "content" in c and c["content"].startswith("inline")] == [
        e for e in entries if "content" in e]
    assert own.sources == [e["path"] for e in entries if e.get("path", "").endswith(".debian")] * 2


def bad_utf8(path):
    path.write_bytes(b"ok \xff")


def bad_json(path):
    path.with_suffix(".json").write_text("{nope")
    return path.with_suffix(".json")


def a_directory(path):
    path.mkdir()


@pytest.mark.parametrize("make, cause, message", [
    (None, FileNotFoundError, "Text source not found: "),
    (bad_utf8, UnicodeDecodeError, "invalid UTF-8 in "),
    (bad_json, ValueError, None),
    (a_directory, OSError, None),
])
async def test_a_bad_file_among_good_ones_fails_the_ingest_with_its_own_error(stores, many, make, cause, message):
    folder, entries = many
    entries = [e for e in entries if not e.get("path", "").endswith(".debian")]  # the system's loaders only
    bad = folder / "bad.txt"
    if make is not None:
        bad = make(bad) or bad
    loader_error = None
    try:
        await TextLoader().load(str(bad)) if bad.suffix == ".txt" else await JSONLoader().load(str(bad))
    except Exception as e:  # what the file's own loader raises
        loader_error = e
    assert isinstance(loader_error, cause)
    documents = entries[:25] + [{"path": str(bad)}, {"path": str(folder / "missing-too.txt")}] + entries[25:]
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder())
    request = KnowledgeIngestRequest(documents=documents, source_id="many")
    with pytest.raises(RuntimeError) as info:
        await rt.ingest(request)
    assert type(info.value.__cause__) is type(loader_error)
    assert str(info.value) == "Ingest failed: " + str(loader_error)
    if message is not None:
        assert message in str(loader_error)
    assert request.documents is documents
    assert rt.list_sources() == [] and await stores.metadata.get("many") is None


@pytest.mark.parametrize("first, message", [
    ({"path": "{folder}/n03.txt", "metadata": None}, "'NoneType' object is not iterable"),
    ({"path": "{folder}/note.rst"}, "No loader for extension '.rst'"),
    ({"path": "{folder}/gone.md"}, "Text source not found: {folder}/gone.md"),
])
async def test_the_first_failing_entry_in_list_order_is_the_one_reported(stores, many, first, message):
    folder, entries = many
    entries = [e for e in entries if not e.get("path", "").endswith(".debian")]
    entry = {k: (v.format(folder=folder) if isinstance(v, str) else v) for k, v in first.items()}
    later = {"path": str(folder / "also-missing.txt")}
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder())
    with pytest.raises(RuntimeError) as info:
        await rt.ingest(KnowledgeIngestRequest(documents=entries[:10] + [entry] + entries[10:] + [later],
                                               source_id="many"))
    assert str(info.value).startswith("Ingest failed: " + message.format(folder=folder))


async def test_cancellation_while_loading_is_not_wrapped(runtime):
    class Slow:
        async def load_spec(self, spec):
            await asyncio.sleep(3600)

    rt = KnowledgeRuntime(loader_registry=Slow())
    task = asyncio.ensure_future(rt.ingest(KnowledgeIngestRequest(documents=[{"path": "x"}], source_id="s")))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


@pytest.mark.parametrize("tenant, cause, message", [
    (5, TypeError, "Ingest failed: tenant must be a string or None, got int"),
    ("__default__", ValueError, "Ingest failed: tenant='__default__' is reserved"),
])
async def test_a_refused_tenant_fails_ingest_before_anything_is_read(stores, tenant, cause, message):
    loader = Loader()
    rt = KnowledgeRuntime(storage_registry=stores.registry, loader_registry=loader, embedder=Embedder())
    with pytest.raises(RuntimeError) as info:
        await rt.ingest(KnowledgeIngestRequest(documents=[{"path": "notes"}], source_id="s", tenant=tenant))
    assert str(info.value).startswith(message) and type(info.value.__cause__) is cause
    assert loader.specs == [] and await stores.content.all() == []


@pytest.mark.parametrize("documents, source_id, message", [
    ([], "s", "Ingest failed: Documents list must not be empty"),
    ([{"path": "notes"}], "", "Ingest failed: source_id is required"),
])
async def test_pipeline_refusals_come_back_as_runtime_errors(stores, documents, source_id, message):
    loader = Loader()
    rt = KnowledgeRuntime(storage_registry=stores.registry, loader_registry=loader, embedder=Embedder())
    with pytest.raises(RuntimeError) as info:
        await rt.ingest(KnowledgeIngestRequest(documents=documents, source_id=source_id))
    assert str(info.value) == message and info.value.__cause__ is None
    assert len(loader.specs) == len(documents)


async def test_failed_result_without_text_and_errors_raised_by_the_pipeline(runtime):
    runtime._pipeline_registry.register(KnowledgeOperation.INGEST, Scripted(PipelineResult(success=False)))
    with pytest.raises(RuntimeError, match="^Ingest failed: None$"):
        await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "x"}], source_id="s"))

    class Raising:
        async def execute(self, request):
            raise LookupError("raised inside")

    runtime._pipeline_registry.register(KnowledgeOperation.INGEST, Raising())
    with pytest.raises(LookupError, match="raised inside"):
        await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "x"}], source_id="s"))


async def test_success_without_a_metadata_store_catalogues_nothing():
    stores = Stores(concerns=("content",))
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, ScriptedSearch())
    registry.register(KnowledgeOperation.INGEST, Scripted(PipelineResult.ok(42)))
    rt = KnowledgeRuntime(storage_registry=stores.registry, pipeline_registry=registry)
    assert await rt.ingest(KnowledgeIngestRequest(documents=[{"content": "x"}], source_id="s")) == 42
    assert rt.list_sources() == []


async def test_reingest_replaces_and_a_failed_rerun_shows_through(runtime, stores):
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "first text"}], source_id="s"))
    first = runtime.get_source("s")
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "second text"}], source_id="s"))
    second = runtime.get_source("s")
    assert second.metadata["document_count"] == 2
    assert (await runtime.stats()).total_documents == 2

    class Breaking:
        async def batch(self, texts):
            raise RuntimeError("embedder down")

    failing = IngestPipeline(stores.registry, runtime._enrichment, embedder=Breaking())
    runtime._pipeline_registry.register(KnowledgeOperation.INGEST, failing)
    with pytest.raises(RuntimeError, match="^Ingest failed: embedder down$"):
        await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "third"}], source_id="s"))
    # The pipeline files a new source record on every run: the catalogue keeps the last successful one,
    # while the metadata store shows the failed run.
    assert runtime.get_source("s") is second and second.state == "ready"
    assert (await stores.metadata.get("s")).state == "failed"
    assert first.id == "s"


async def test_concurrent_ingests_of_one_source_catalogue_the_final_record(stores):
    class Yielding(Embedder):
        async def batch(self, texts):
            for _ in range(3):
                await asyncio.sleep(0)
            return await super().batch(texts)

    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Yielding())
    requests = [KnowledgeIngestRequest(documents=[{"content": f"text {i}"}], source_id="s") for i in range(3)]
    await asyncio.gather(*(rt.ingest(r) for r in requests))
    catalogued = rt.get_source("s")
    assert catalogued is await stores.metadata.get("s")
    assert catalogued.state == "ready" and catalogued.metadata["document_count"] == 3


async def test_sqlite_record_manager_on_a_real_file(stores, documents, tmp_path):
    manager = SQLiteRecordManager(str(tmp_path / "records.db"))
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), record_manager=manager)
    first = await rt.ingest(spec_request(documents, ids=True))
    keys = await manager.list_keys("docs")
    assert first.chunks_created == len(keys) > 0
    again = await rt.ingest(spec_request(documents, ids=True))
    assert again.chunks_created == first.chunks_created and await manager.list_keys("docs") == keys
    # The incremental path counts the source's documents as they are now, not cumulatively.
    assert (await rt.stats()).total_documents == 5 and rt.get_source("docs").chunk_count == len(keys)
    reopened = SQLiteRecordManager(str(tmp_path / "records.db"))
    assert await reopened.list_keys("docs") == keys


async def delete_through_the_runtime(rt, stores, ids, tenant):
    return await rt.delete(KnowledgeDeleteRequest(chunk_ids=ids, tenant=tenant))


async def delete_by_source(rt, stores, ids, tenant):
    return await rt.delete(KnowledgeDeleteRequest(source_id="s", tenant=tenant))


async def delete_by_filter(rt, stores, ids, tenant):
    return await rt.delete(KnowledgeDeleteRequest(filter={"lang": "en"}, tenant=tenant))


async def delete_the_source(rt, stores, ids, tenant):
    assert await rt.delete_source("s", tenant=tenant) is True


async def delete_from_the_content_store(rt, stores, ids, tenant):
    for i in ids:
        assert await stores.content.delete(i, tenant=tenant) is True


async def delete_from_the_vector_store(rt, stores, ids, tenant):
    for i in ids:
        assert await stores.vector.delete(i, tenant=tenant) is True


async def delete_from_the_keyword_index(rt, stores, ids, tenant):
    for i in ids:
        stores.content.bm25_index_for(tenant).remove(i)


async def replace_the_stores(rt, stores, ids, tenant):
    # A restart: the stores are new and empty, the record file is the one the last run wrote.
    fresh = Stores()
    for concern in ["metadata", "content", "vector", "binary"]:
        setattr(stores, concern, getattr(fresh, concern))
        stores.registry.register(concern, getattr(fresh, concern))


@pytest.mark.parametrize("tenant", [None, "t1"])
@pytest.mark.parametrize("delete", [
    delete_through_the_runtime, delete_by_source, delete_by_filter, delete_the_source, delete_from_the_content_store,
    delete_from_the_vector_store, delete_from_the_keyword_index, replace_the_stores,
])
async def test_a_deleted_chunk_ingested_again_unchanged_is_stored_again(stores, tmp_path, tenant, delete):
    # The incremental path skips chunks whose hash it recorded; a chunk whose stored copy is gone, whichever way
    # it went, must be written again when the same text comes back, not counted unchanged.
    manager = SQLiteRecordManager(str(tmp_path / "records.db"))
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), record_manager=manager)
    request = KnowledgeIngestRequest(
        documents=[{"id": "d", "content": "Apt fetches packages from mirrors.", "metadata": {"lang": "en"}},
                   {"id": "e", "content": "Debian releases are named after Toy Story characters."}],
        source_id="s", tenant=tenant, chunk_strategy="recursive")
    await rt.ingest(request)
    ids = ["s:d:0"]
    await delete(rt, stores, ids, tenant)

    async def found(strategy):
        return [(h.content, h.metadata.get("lang")) for h in await rt.search("fetches", strategy=strategy, tenant=tenant)
                if "fetches" in h.content]

    assert [] in [await found("semantic"), await found("keyword")]
    again = await rt.ingest(request)
    assert again.chunks_created == 2 and rt.get_source("s", tenant=tenant).state == "ready"
    for strategy in ["semantic", "keyword"]:
        assert await found(strategy) == [("Apt fetches packages from mirrors.", "en")]
    stored = await stores.content.get("s:d:0", tenant=tenant)
    assert not stored.metadata.get("is_deleted") and await stores.vector.get("s:d:0", tenant=tenant) is not None


async def test_an_unchanged_ingest_with_its_copies_in_place_writes_nothing(stores, tmp_path):
    manager = SQLiteRecordManager(str(tmp_path / "records.db"))

    class Counting(Embedder):
        batches = []

        async def batch(self, texts):
            self.batches.append(list(texts))
            return await super().batch(texts)

    embedder = Counting()
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=embedder, record_manager=manager)
    request = KnowledgeIngestRequest(documents=[{"id": "d", "content": "one. " * 200}], source_id="s",
                                     chunk_strategy="recursive", chunk_size=50, chunk_overlap=0)
    first = await rt.ingest(request)
    before = {c.id: c for c in await stores.content.all()}
    again = await rt.ingest(request)
    assert again.chunks_created == first.chunks_created == len(before) > 10 and len(embedder.batches) == 1
    assert all(c is before[c.id] for c in await stores.content.all())
    # One chunk removed from the vector store: that chunk alone is embedded and written again.
    await stores.vector.delete("s:d:3")
    await rt.ingest(request)
    assert embedder.batches[1:] == [[before["s:d:3"].content]]
    assert [c.id for c in await stores.content.all() if c is not before[c.id]] == ["s:d:3"]


async def test_graph_extraction_into_a_sqlite_file(stores, tmp_path):
    def reply(prompt):
        return json.dumps({"entities": [{"name": "Debian", "type": "ORG"}, {"name": "apt", "type": "TOOL"}],
                           "relations": [{"source": "Debian", "target": "apt", "type": "ships"}]})

    graph = SqliteGraphStore(str(tmp_path / "graph.db"))
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), graph_provider=Provider(reply),
               graph_store=graph)
    await rt.ingest(KnowledgeIngestRequest(documents=[{"content": "Debian ships apt."}], source_id="s",
                                           tenant="t1"))
    assert len(await graph.entity_ids("t1")) == 2
    assert await graph.entity_ids("t2") == []
    graph.close()


async def test_document_root_confines_paths(stores, documents, tmp_path):
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), document_root=documents)
    assert (await rt.ingest(spec_request(documents))).status == "success"
    outside = tmp_path / "secret.txt"
    outside.write_text("private")
    (documents / "link.txt").symlink_to(outside)
    for path in [outside, documents / ".." / "secret.txt", documents / "link.txt"]:
        request = KnowledgeIngestRequest(documents=[{"path": str(path)}], source_id="x")
        with pytest.raises(RuntimeError, match="is outside the document root") as info:
            await rt.ingest(request)
        assert isinstance(info.value.__cause__, ValueError)
    with pytest.raises(ValueError, match="document_root must name an existing directory"):
        KnowledgeRuntime(document_root=tmp_path / "missing")


async def test_a_document_root_whose_name_is_not_utf8_confines_by_the_names_bytes(stores, tmp_path):
    # os.listdir gives such a name as a str with a lone surrogate; the root and the paths in it are
    # resolved by their real bytes, as os.fsencode gives them.
    root = os.path.join(str(tmp_path), os.fsdecode(b"d\xff"))
    os.mkdir(os.fsencode(root))
    name = os.path.join(root, os.fsdecode(b"n\xff.txt"))
    with open(os.fsencode(name), "wb") as f:
        f.write(b"Apt keeps package lists in /var/lib/apt/lists.")
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), document_root=root)
    result = await rt.ingest(KnowledgeIngestRequest(documents=[{"path": name}], source_id="s"))
    assert result.status == "success" and result.chunks_created == 1
    with pytest.raises(RuntimeError, match="is outside the document root") as info:
        await rt.ingest(KnowledgeIngestRequest(documents=[{"path": str(tmp_path)}], source_id="x"))
    str(info.value.__cause__).encode("utf-8")  # the root's name is shown as text


@pytest.mark.parametrize("outside_name, as_path", [("secret.txt", False), ("secret.debian", False),
                                                    ("secret.txt", True)])
async def test_a_path_outside_the_root_among_good_ones_is_refused_before_it_is_read(stores, tmp_path,
                                                                                   outside_name, as_path):
    # The refusal is the ingest's error wherever the entry stands (a file of the system's loaders, one
    # of a Python loader, a pathlib path), the files before it load, and nothing after it is read: not
    # the undecodable file, not the Python loader's file.
    root = tmp_path / "root"
    root.mkdir()
    for i in range(3):
        (root / f"n{i}.txt").write_text(f"note {i}")
    (root / "bad.txt").write_bytes(b"\xff\xfe")
    (root / "late.debian").write_text("x")
    outside = tmp_path / outside_name
    outside.write_text("private")
    own = DebianLoader()
    registry = default_loader_registry()
    registry.register_extension("debian", own)
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), loader_registry=registry,
                          document_root=root)
    refused = outside if as_path else str(outside)
    entries = [{"path": str(root / f"n{i}.txt")} for i in range(3)]
    entries += [{"path": refused}, {"path": str(root / "bad.txt")}, {"path": str(root / "late.debian")}]
    with pytest.raises(RuntimeError, match="is outside the document root") as info:
        await rt.ingest(KnowledgeIngestRequest(documents=entries, source_id="x"))
    assert type(info.value.__cause__) is ValueError and repr(str(outside)) in str(info.value)
    assert own.sources == []
    inside = [{"path": str(root / "n0.txt")}, {"path": str(root / "late.debian")}]
    assert (await rt.ingest(KnowledgeIngestRequest(documents=inside, source_id="y"))).status == "success"
    assert own.sources == [str(root / "late.debian")]


# --- update, delete, reindex -----------------------------------------------------------------------


async def test_maintenance_round_trip(runtime, stores):
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "Apt fetches packages.", "id": "d"}],
                                                source_id="s"))
    [stored] = await stores.content.all()
    chunk_id = stored.id
    updated = await runtime.update(KnowledgeUpdateRequest(chunk_id, "Apt fetches and verifies packages.", {}, 1))
    assert (updated.chunk_id, updated.version) == (chunk_id, 2)
    with pytest.raises(RuntimeError, match=r"^Update failed: Version mismatch: expected 1, got 2$"):
        await runtime.update(KnowledgeUpdateRequest(chunk_id, "again", {}, 1))
    reindexed = await runtime.reindex(KnowledgeReindexRequest("s", re_embed=True))
    assert reindexed.chunks_reindexed >= 1
    assert await runtime.delete_source("s") is True
    assert runtime.list_sources() == [] and runtime.get_source("s") is None
    assert await runtime.delete_source("s") is False
    assert await stores.content.get(chunk_id) is None
    assert await stores.metadata.get("s") is not None


@pytest.mark.parametrize("method, request_, message", [
    ("update", lambda: KnowledgeUpdateRequest("nope", "x", {}, 1), "Update failed: Chunk 'nope' not found"),
    ("delete", lambda: KnowledgeDeleteRequest(),
     "Delete failed: One of chunk_ids, source_id or filter must be provided"),
    ("delete", lambda: KnowledgeReindexRequest("s"), "Delete failed: Invalid request type"),
    ("reindex", lambda: KnowledgeReindexRequest("ghost"), "Reindex failed: Knowledge source 'ghost' not found"),
])
async def test_maintenance_failures(runtime, method, request_, message):
    with pytest.raises(RuntimeError) as info:
        await getattr(runtime, method)(request_())
    assert str(info.value) == message and type(info.value) is RuntimeError


async def test_forwarders_return_any_data_of_a_registered_pipeline(runtime):
    for op, method in [(KnowledgeOperation.UPDATE, "update"), (KnowledgeOperation.DELETE, "delete"),
                       (KnowledgeOperation.REINDEX, "reindex")]:
        pipeline = Scripted(PipelineResult.ok(("data", op)))
        runtime._pipeline_registry.register(op, pipeline)
        request = object()
        assert await getattr(runtime, method)(request) == ("data", op)
        assert pipeline.requests == [request]


async def test_a_soft_delete_leaves_the_sources_count_and_the_docstrings_say_so(runtime):
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"id": "d", "content": "Apt fetches packages."}],
                                                source_id="s"))
    assert (await runtime.delete(KnowledgeDeleteRequest(source_id="s"))).deleted_count == 1
    assert await runtime.search("fetches") == []
    assert [s.chunk_count for s in runtime.list_sources()] == [1] and (await runtime.stats()).total_chunks == 1
    assert "list_sources() and stats() still count the deleted chunks" in KnowledgeRuntime.delete.__doc__
    assert "total_chunks is the sum of the catalogued sources' chunk_count" in KnowledgeRuntime.stats.__doc__


async def test_delete_source_needs_a_catalogue_entry_before_anything_runs():
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, ScriptedSearch())
    rt = KnowledgeRuntime(pipeline_registry=registry,)
    assert await rt.delete_source("never") is False


async def test_delete_source_failure_keeps_the_catalogue_entry(runtime, stores):
    source = KnowledgeSource("orphan", "Orphan", "", "test", 0, None)
    runtime._knowledge_registry.register(source)
    with pytest.raises(RuntimeError, match="^Delete failed: Knowledge source 'orphan' not found$"):
        await runtime.delete_source("orphan")
    assert runtime.get_source("orphan") is source


async def test_overlapping_delete_source_calls_remove_once(runtime):
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": "text"}], source_id="s"))
    assert sorted(await asyncio.gather(runtime.delete_source("s"), runtime.delete_source("s"))) == [False, True]


@pytest.mark.parametrize("document", [{"id": "d", "content": "Apt fetches packages from mirrors."},
                                      {"content": "Apt fetches packages from mirrors."}], ids=["fixed id", "fresh id"])
async def test_delete_source_frees_what_it_removed(runtime, stores, document):
    # A service re-ingests and deletes its documents all day: the stores, and so every scan a later
    # delete makes of them, stay the size of what is live.
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"id": "k", "content": "Kept packages."}], source_id="kept"))
    await runtime.ingest(KnowledgeIngestRequest(documents=[{"id": "m", "content": "Marked packages."}],
                                                source_id="marked"))
    await runtime.delete(KnowledgeDeleteRequest(source_id="marked"))
    index = stores.content.bm25_index
    sizes = []
    for _ in range(30):
        await runtime.ingest(KnowledgeIngestRequest(documents=[dict(document)], source_id="s"))
        assert "s" in {c.source_id for c in await runtime.search("fetches")}
        assert await runtime.delete_source("s") is True
        sizes.append((len(stores.content._bucket(None)), len(stores.vector._bucket(None)), index.n_docs, index._slots))
    assert sizes == [(2, 1, 1, sizes[0][3])] * 30
    # Only the deleted source's chunks go: another source's live chunk and a chunk the delete
    # pipeline marked on its own stay as they were.
    assert (await stores.content.get("kept:k:0")).content == "Kept packages."
    assert (await stores.content.get("marked:m:0"))["metadata"]["is_deleted"] is True


# --- retrieve, search, rag_chunks ------------------------------------------------------------------


def chunk(i, **meta):
    return KnowledgeChunk(f"c{i}", f"content {i}", f"s{i}", f"S{i}", i, 1.0 / (i + 1), metadata=dict(meta))


@pytest.fixture
def scripted():
    search = ScriptedSearch([chunk(0, a=1), chunk(1)])
    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, search)
    return KnowledgeRuntime(pipeline_registry=registry), search


def fields(request):
    return {k: getattr(request, k) for k in [
        "query", "query_embedding", "sources", "strategy", "reranker", "budget", "max_chunks", "tenant",
        "include_citations", "citation_format", "similarity_threshold", "filters", "context"]}


@pytest.mark.parametrize("strategy, sent", [(None, "hybrid"), ("", "hybrid"), ("keyword", "keyword")])
async def test_retrieve_copies_the_request(scripted, strategy, sent):
    rt, search = scripted
    request = KnowledgeRetrievalRequest("q", query_embedding=[1.0], sources=["a"], strategy=strategy, reranker="rrf",
                                        max_chunks=3, budget=99, similarity_threshold=0.5, filters={"k": 1},
                                        tenant="t", include_citations=False, citation_format="footnote")
    result = await rt.retrieve(request, context={"ignored": True})
    assert fields(search.requests[0]) == {
        "query": "q", "query_embedding": [1.0], "sources": ["a"], "strategy": sent, "reranker": "rrf", "budget": 99,
        "max_chunks": 3, "tenant": "t", "include_citations": False, "citation_format": "footnote",
        "similarity_threshold": 0.5, "filters": {"k": 1}, "context": None}
    assert (result.total_chunks, result.sources, result.query, result.budget, result.tokens_used) == (
        2, ["all"], "q", 99, 11)
    assert (result.strategy_used, result.reranker_used, result.latency_ms, result.metadata) == (sent, "rrf", 1.5, {})
    assert result.chunks == search.chunks


async def test_search_and_rag_chunks_defaults(scripted):
    rt, search = scripted
    chunks = await rt.search("q")
    assert chunks == search.chunks
    assert fields(search.requests[0]) == {
        "query": "q", "query_embedding": None, "sources": None, "strategy": "hybrid", "reranker": None,
        "budget": 4000, "max_chunks": 10, "tenant": None, "include_citations": True, "citation_format": "inline",
        "similarity_threshold": None, "filters": None, "context": None}
    await rt.search("q", budget=0)
    assert search.requests[1].budget == 0
    items = await rt.rag_chunks("q")
    assert search.requests[2].max_chunks == 5
    await rt.rag_chunks("q", 3, tenant="t", budget=50)
    assert (search.requests[3].max_chunks, search.requests[3].tenant, search.requests[3].budget) == (3, "t", 50)
    assert [(i.text, i.score, i.chunk_id, i.document_id) for i in items] == [
        ("content 0", 1.0, "c0", "s0"), ("content 1", 0.5, "c1", "s1")]
    assert isinstance(items[0], RagChunkRecord)
    items[0].metadata["added"] = True
    assert search.chunks[0].metadata == {"a": 1, "added": True}


async def test_search_failures_and_empty_results(scripted):
    rt, search = scripted
    search.chunks = []
    assert (await rt.search("nothing"), await rt.rag_chunks("nothing")) == ([], [])
    search.error = "Query must be non-empty"
    with pytest.raises(RuntimeError) as info:
        await rt.search("   ")
    assert str(info.value) == "Search failed: Query must be non-empty" and type(info.value) is RuntimeError


async def test_layers_dispatch_through_the_object(scripted):
    rt, search = scripted
    calls = []

    class Custom(KnowledgeRuntime):
        async def retrieve(self, request, context=None):
            calls.append(("retrieve", request.query, request.max_chunks))
            return await super().retrieve(request, context)

        async def search(self, query, strategy=None, max_results=10, similarity_threshold=None, *, tenant=None,
                         budget=None):
            calls.append(("search", query, max_results, tenant, budget))
            return await super().search(query, strategy, max_results, similarity_threshold, tenant=tenant,
                                        budget=budget)

    custom = Custom(pipeline_registry=rt._pipeline_registry,)
    items = await custom.rag_chunks("q", 2, tenant="t", budget=7)
    assert calls == [("search", "q", 2, "t", 7), ("retrieve", "q", 2)]
    assert len(items) == 2

    class Replaced(KnowledgeRuntime):
        async def search(self, query, strategy=None, max_results=10, similarity_threshold=None, *, tenant=None,
                         budget=None):
            return [chunk(9)]

    replaced = Replaced(pipeline_registry=rt._pipeline_registry)
    assert [i.chunk_id for i in await replaced.rag_chunks("q")] == ["c9"]


async def test_search_end_to_end_with_citations_and_the_retrieval_log(runtime, documents):
    await runtime.ingest(spec_request(documents))
    chunks = await runtime.search("apt update package lists", max_results=3)
    assert chunks and len(chunks) <= 3
    assert any("apt" in c.content.lower() for c in chunks)
    assert all(c.source_id == "docs" for c in chunks)
    for c in chunks:  # each chunk cites its own source, title and place, in the default inline form
        assert (c.citation.source_id, c.citation.source_title, c.citation.chunk_index) == (
            "docs", c.source_title, c.chunk_index)
        assert c.source_title and c.citation.format == "inline"
    assert len({(c.source_title, c.chunk_index) for c in chunks}) == len(chunks)
    items = await runtime.rag_chunks("Toy Story releases")
    assert items and all(isinstance(i, RagChunkRecord) for i in items)
    result = await runtime.retrieve(KnowledgeRetrievalRequest("mirror"))
    assert [s.id for s in result.sources] == ["docs"]
    assert result.chunks and all(c.citation.source_id == "docs" for c in result.chunks)
    uncited = await runtime.retrieve(KnowledgeRetrievalRequest("mirror", include_citations=False))
    assert uncited.chunks and all(c.citation is None for c in uncited.chunks)
    stats = runtime.observability.get_stats()
    assert stats["total_retrievals"] == 4 and stats["strategy_usage"] == {"hybrid": 4}
    records = runtime.observability.retrievals
    assert [r.chunks_returned for r in records] == [len(chunks), len(items), len(result.chunks), len(uncited.chunks)]
    with pytest.raises(RuntimeError, match="^Search failed: Query must be non-empty$"):
        await runtime.search("  ")


class MirrorPage(Pages):
    """Serves one HTML page at /mirrors (anything else is not found)."""

    def do_GET(self):
        found = self.path == "/mirrors"
        body = (b"<html><head><title>Mirrors</title></head><body><main><p>Choose a mirror close to you, "
                b"then run apt update.</p></main></body></html>") if found else b"not found"
        self.answer(200 if found else 404, body, "text/html")


@pytest.fixture
def mirror_url(loopback_server):
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    yield loopback_server(MirrorPage).url("/mirrors")
    ssrf._clear_testing_seam()


@pytest.mark.parametrize("key, doc, child_chunk_size", [
    ("doc_id", "notes", None), ("team", "notes", None),  # the document's id, and its own metadata
    ("path", "notes", None), ("loader", "notes", None), ("pages", "report", None),
    ("url", "page", None), ("loader", "page", None), ("status_code", "page", None),
    ("original_offset", "notes", None), ("parent_id", "notes", 20),
])
async def test_a_filter_reads_the_keys_of_a_chunks_metadata(tmp_path, mirror_url, key, doc, child_chunk_size):
    """Each document in a source of its own (so that no source holds more chunks than one retrieval returns of
    it): filtering by a key's value in a chunk's metadata finds exactly the chunks holding that value, that
    chunk among them; "document_id", which no chunk holds, finds nothing with the same value."""
    (tmp_path / "notes.txt").write_text("Apt keeps package lists in /var/lib/apt/lists.\n\nRun apt update first.")
    shutil.copy(FIXTURES / "report.pdf", tmp_path / "report.pdf")
    stores = Stores()
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), child_chunk_size=child_chunk_size)
    for spec in ({"path": str(tmp_path / "notes.txt"), "id": "notes", "metadata": {"team": "ops"}},
                 {"path": str(tmp_path / "report.pdf"), "id": "report"}, {"url": mirror_url, "id": "page"},
                 {"content": "Inline text about tea.", "id": "tea"}):
        result = await rt.ingest(KnowledgeIngestRequest(documents=[spec], source_id=spec["id"], chunk_size=40,
                                                        chunk_overlap=5))
        assert result.status == "success", result
    held = [c for c in await stores.content.all() if PARENT_MARKER not in c.metadata]

    async def found(filters):
        request = KnowledgeRetrievalRequest("apt", strategy="semantic", similarity_threshold=0.0, max_chunks=100,
                                            filters=filters)
        return {c.id for c in (await rt.retrieve(request)).chunks}

    assert await found(None) == {c.id for c in held}
    chunk = [c for c in held if c.metadata["doc_id"] == doc and key in c.metadata][-1]  # the last window
    value = chunk.metadata[key]
    matching = {c.id for c in held if c.metadata.get(key) == value}
    assert chunk.id in matching != {c.id for c in held}
    assert await found({key: value}) == matching
    assert await found({"document_id": value}) == await found({"document_id": chunk.id}) == set()


# --- the counts and vectors a caller gives -----------------------------------------------------------

LARGE = 10**6  # larger than anything here holds: what a huge bound must behave as
HUGE = [pytest.param(2**63 - 1, id="2**63-1"), pytest.param(2**64, id="2**64"), pytest.param(10**30, id="10**30")]


async def _ingested(rt, **fields):
    text = "Apt keeps package lists in /var/lib/apt/lists. " * 30
    result = await rt.ingest(KnowledgeIngestRequest(documents=[{"content": text, "id": "d"}], source_id="s", **fields))
    assert result.status == "success", result
    return sorted((c.id, c.content) for c in await rt._storage_registry.get("content").all())


@pytest.mark.parametrize("bound", HUGE)
@pytest.mark.parametrize("field", ["chunk_size", "chunk_overlap", "child_chunk_size"])
async def test_a_huge_chunk_size_or_overlap_is_the_largest(field, bound):
    async def chunks(value):
        on_runtime = {field: value} if field == "child_chunk_size" else {}
        rt = KnowledgeRuntime(storage_registry=Stores().registry, embedder=Embedder(), **on_runtime)
        return await _ingested(rt, **({} if on_runtime else {field: value}))

    got = await chunks(bound)
    assert got and got == await chunks(LARGE)


@pytest.mark.parametrize("bound", HUGE)
async def test_a_huge_result_count_is_the_largest(runtime, bound):
    await _ingested(runtime, chunk_size=200)
    every = [c.id for c in await runtime.search("apt lists", max_results=LARGE, similarity_threshold=0.0)]
    assert len(every) > 1
    assert [c.id for c in await runtime.search("apt lists", max_results=bound, similarity_threshold=0.0)] == every
    assert [i.chunk_id for i in await runtime.rag_chunks("apt lists", bound)] == [
        i.chunk_id for i in await runtime.rag_chunks("apt lists", LARGE)]
    result = await runtime.retrieve(KnowledgeRetrievalRequest("apt lists", max_chunks=bound, similarity_threshold=0.0))
    assert [c.id for c in result.chunks] == every


@pytest.mark.parametrize("call, message", [
    (lambda rt: rt.search("apt", max_results=2.5), "max_results must be an int, not float \\(2.5\\)"),
    (lambda rt: rt.search("apt", max_results="3"), "max_results must be an int, not str \\('3'\\)"),
    (lambda rt: rt.rag_chunks("apt", None), "k must be an int, not NoneType \\(None\\)"),
])
async def test_a_result_count_that_is_no_int_is_refused_by_its_own_name(runtime, call, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        await call(runtime)


@pytest.mark.parametrize("bad, message", [
    (float("nan"), r"query_embedding\[2\] is nan, which no similarity orders; vector components must be finite numbers$"),
    (float("-inf"), r"query_embedding\[2\] is -inf, which no similarity orders"),
    (1e200, r"query_embedding is too large for a similarity: its norm overflows a double \(query_embedding\[2\] is "
            r"1e\+200\); scale it down$"),
], ids=["nan", "-inf", "norm-past-a-double"])
async def test_a_query_vector_no_similarity_orders_fails_the_search_naming_it(runtime, bad, message):
    await _ingested(runtime)
    embedding = vector("apt")[:2] + [bad] + vector("apt")[3:]
    with pytest.raises(RuntimeError, match="^Search failed: " + message):
        await runtime.retrieve(KnowledgeRetrievalRequest("apt", query_embedding=embedding, strategy="semantic"))
    ok = await runtime.retrieve(KnowledgeRetrievalRequest("apt", query_embedding=vector("apt"), strategy="semantic",
                                                          similarity_threshold=0.0))
    assert ok.chunks


# --- catalogue and statistics ----------------------------------------------------------------------


def source(sid, provider, chunks, **meta):
    return KnowledgeSource(sid, sid.upper(), "", provider, chunks, None, metadata=meta)


async def test_stats_and_source_resolution(runtime):
    empty = await runtime.stats(tenant="nobody")
    assert (empty.total_sources, empty.total_chunks, empty.total_documents, empty.providers) == (0, 0, 0, [])
    a, b, c = source("a", "files", 4), source("b", "files", 6, document_count=3), source("c", "web", 1)
    for s in (a, b, c):
        runtime._knowledge_registry.register(s, tenant="t")
    stats = await runtime.stats(tenant="t")
    assert (stats.total_sources, stats.total_chunks, stats.total_documents) == (3, 11, 5)
    assert sorted(stats.providers) == ["files", "web"]
    assert runtime.list_sources(tenant="t") == [a, b, c] and runtime.list_sources() == []
    assert runtime._resolve_sources(None, tenant="t") == [a, b, c]
    assert runtime._resolve_sources(["b", "ghost", "b"], tenant="t") == [b, b]
    assert runtime._resolve_sources([], tenant="t") == []
    runtime._knowledge_registry.register(source("bad", "x", 1, document_count="many"), tenant="t")
    with pytest.raises(TypeError):
        await runtime.stats(tenant="t")


async def test_tenants_never_cross(runtime, stores):
    """Two tenants, the same source and document ids in both: every operation stays in its own namespace."""
    for tenant in ("t1", "t2", None):
        await runtime.ingest(KnowledgeIngestRequest(documents=[{"content": f"text of {tenant}", "id": "d"}],
                                                    source_id="shared", tenant=tenant))
    assert [s.id for s in runtime.list_sources(tenant="t1")] == ["shared"]
    [chunk_id] = [c.id for c in await stores.content.all(tenant="t1")]
    assert [c.id for c in await stores.content.all(tenant="t2")] == [chunk_id]
    await runtime.update(KnowledgeUpdateRequest(chunk_id, "rewritten for t1", {}, 1, tenant="t1"))
    assert (await stores.content.get(chunk_id, tenant="t2")).content == "text of t2"
    with pytest.raises(RuntimeError, match="^Update failed: Chunk '.*' not found$"):
        await runtime.update(KnowledgeUpdateRequest(chunk_id, "x", {}, 1, tenant="t3"))
    assert (await runtime.delete(KnowledgeDeleteRequest(chunk_ids=[chunk_id], tenant="t3"))).deleted_count == 0
    assert (await stores.content.get(chunk_id, tenant="t2")).content == "text of t2"
    assert runtime.get_source("shared", tenant="t1") is not runtime.get_source("shared", tenant="t2")
    assert runtime.get_source("shared", tenant="t3") is None
    assert (await runtime.stats(tenant="t3")).total_sources == 0
    assert (await runtime.stats(tenant="t1")).total_sources == 1
    assert await runtime.delete_source("shared", tenant="t1") is True
    assert runtime.get_source("shared", tenant="t1") is None
    assert runtime.get_source("shared", tenant="t2") is not None and runtime.get_source("shared") is not None
    assert await runtime.delete_source("shared", tenant="t3") is False
    with pytest.raises(RuntimeError, match="Reindex failed: Knowledge source 'shared' not found"):
        await runtime.reindex(KnowledgeReindexRequest("shared", tenant="t4"))
    assert (await runtime.reindex(KnowledgeReindexRequest("shared", tenant="t2"))).chunks_reindexed >= 1
    found = await runtime.search("text", tenant="t2")
    assert found and all("t2" in c.content for c in found)
    assert await runtime.search("text", tenant="t1") == []
    assert await runtime.search("text", tenant="t3") == []
    # The default namespace is one namespace like the others, never a way across them.
    assert [c.content for c in await runtime.search("text")] == ["text of None"]
    assert [(i.chunk_id, i.text) for i in await runtime.rag_chunks("text")] == [(chunk_id, "text of None")]
    assert [(i.chunk_id, i.text) for i in await runtime.rag_chunks("text", tenant="t2")] == [(chunk_id, "text of t2")]
    assert await runtime.rag_chunks("text", tenant="t1") == [] and await runtime.rag_chunks("text", tenant="t3") == []
    for tenant, texts, sources in (("t2", ["text of t2"], ["shared"]), (None, ["text of None"], ["shared"]),
                                   ("t1", [], []), ("t3", [], [])):
        result = await runtime.retrieve(KnowledgeRetrievalRequest("text", tenant=tenant))
        assert [c.content for c in result.chunks] == texts and [s.id for s in result.sources] == sources, tenant
