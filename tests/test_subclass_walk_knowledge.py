"""The package calls a user's object through its own methods: the knowledge rows of the walk.

The same walk as tests/test_subclass_walk.py (the package's main path over a user's object, over the
built-in class, a recording subclass and a duck-typed stand-in), for the knowledge runtime: its
stores, keyword index, graph and community stores and rerankers, its pipelines and their registry,
the document loaders, the web fetcher and its cache, the incremental-ingest record managers, the
retrievers and the retrieval strategy's registry and circuit breakers, the search's selectors,
citations and post-processors, and the runtime's remaining collaborators and registries.
"""
import inspect
import itertools
import json
import pathlib
import re
import shutil

import pytest

from subclass_walk import Raised, walks
from pages import Pages
from walk_rows import chat_model  # noqa: F401  (a fixture)
from walk_rows import (Embedder, GraphModel, DOCS, walk, check, row_classes, knowledge_stores, ingest_and_search,
                       CrossModel, chat_provider, PerRun)

from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.registry import CircuitBreakerRegistry
from quarlo.infrastructure.web import ssrf
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.fetcher import WebFetcher
from quarlo.rag.global_search import GlobalSearchEngine
from quarlo.runtime.knowledge.bm25_index import BM25Index
from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
from quarlo.runtime.knowledge.community.reporter import CommunityReporter
from quarlo.runtime.knowledge.community.store import Community, CommunityStore, InMemoryCommunityStore
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeRetrievalRequest
from quarlo.runtime.knowledge.contracts.retrieval import RetrievalResponse, RetrieverContract, RetrieverRegistry
from quarlo.runtime.knowledge.cross_encoder import CrossEncoderReranker
from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider, EnrichmentProvider
from quarlo.runtime.knowledge.graph_extraction import GraphExtractor
from quarlo.runtime.knowledge.graph_store import GraphStore, InMemoryGraphStore
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.graph_retrieval import GraphRetriever
from quarlo.runtime.knowledge.incremental import InMemoryRecordManager, RecordManager, SQLiteRecordManager
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever
from quarlo.runtime.knowledge.interfaces import Reranker as KnowledgeReranker
from quarlo.runtime.knowledge.multi_query import MultiQueryRetriever
from quarlo.runtime.knowledge.parent_document import ParentDocumentRetriever
from quarlo.runtime.knowledge.retrieval import HybridRetriever, KeywordRetriever, SemanticRetriever
from quarlo.runtime.knowledge.loaders.csv_loader import CSVLoader
from quarlo.runtime.knowledge.loaders.docx_loader import DOCXLoader
from quarlo.runtime.knowledge.loaders.html import HTMLLoader
from quarlo.runtime.knowledge.loaders.json_loader import JSONLoader
from quarlo.runtime.knowledge.loaders.pdf import PDFLoader
from quarlo.runtime.knowledge.loaders.registry import LoaderRegistry
from quarlo.runtime.knowledge.loaders.web import WebLoader
from quarlo.runtime.knowledge.loaders.xlsx_loader import XLSXLoader
from quarlo.runtime.knowledge.loaders.text import TextLoader
from quarlo.runtime.knowledge.pipeline.delete import DeletePipeline as KnowledgeDeletePipeline
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest
from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
from quarlo.runtime.knowledge.pipeline.registry import KnowledgeOperation, KnowledgePipeline, KnowledgePipelineRegistry
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest, ReindexPipeline
from quarlo.runtime.knowledge.pipeline.search import SearchPipeline as KnowledgeSearchPipeline
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest
from quarlo.runtime.knowledge.pipeline.update import UpdatePipeline as KnowledgeUpdatePipeline
from quarlo.runtime.knowledge.processing.post import (CitationNormalizer, ContentDeduplicator, MetadataNormalizer,
                                                      OverlapTrimmer, PostProcessingConfig, PostProcessor,
                                                      ResultPostProcessingPipeline)
from quarlo.runtime.knowledge.context.context import DefaultKnowledgeContextBuilder
from quarlo.runtime.knowledge.observability import KnowledgeObservability
from quarlo.runtime.knowledge.registries import KnowledgeRegistry, RerankerRegistry, RetrievalStrategyRegistry
from quarlo.runtime.knowledge.retrieval_strategy import KnowledgeRetrievalStrategy
from quarlo.runtime.knowledge.reranking import RRFReranker
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.knowledge import CitationGeneratorImpl, ContextPackagerImpl
from quarlo.runtime.knowledge.packaging import TokenEstimator
from quarlo.runtime.knowledge.selection import ChunkDeduplicator, SourceSelector
from quarlo.runtime.knowledge.storage import BinaryStore, ContentStore, MetadataStore, StorageRegistry, VectorStore
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)


# ---- knowledge stores ---------------------------------------------------------------------------


async def maintain(runtime, tenant="t1"):
    """Updates, reindexes and deletes through the runtime's maintenance pipelines; what a caller sees."""
    updated = await runtime.update(KnowledgeUpdateRequest("s:d1:0", "Apt mirrors are fast.", {}, 1, tenant=tenant))
    reindexed = await runtime.reindex(KnowledgeReindexRequest("s", re_embed=True, tenant=tenant))
    deleted = await runtime.delete(KnowledgeDeleteRequest(chunk_ids=["s:d2:2"], tenant=tenant))
    found = await runtime.search("apt mirror", strategy="hybrid", max_results=4, tenant=tenant)
    gone = await runtime.delete(KnowledgeDeleteRequest(source_id="s", tenant=tenant))
    after = await runtime.search("apt mirror", strategy="hybrid", max_results=4, tenant=tenant)
    return [(updated.version, updated.error), (reindexed.chunks_reindexed, reindexed.error),
            (deleted.deleted_count, deleted.error), [c.id for c in found], (gone.deleted_count, gone.error),
            [c.id for c in after]]


def drive_concern(concern):
    async def drive(store):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(**{concern: store}), embedder=Embedder())
        return await ingest_and_search(runtime) + await maintain(runtime)

    return drive


STORAGE = ["store", "get", "delete", "all"]

KNOWLEDGE_ROWS = [
    pytest.param(InMemoryContentStore, STORAGE + ["search_text"], ContentStore, drive_concern("content"),
                 id="knowledge-content"),
    pytest.param(InMemoryVectorStore, STORAGE + ["search"], VectorStore, drive_concern("vector"),
                 id="knowledge-vector"),
    pytest.param(InMemoryMetadataStore, STORAGE, MetadataStore, drive_concern("metadata"), id="knowledge-metadata"),
    pytest.param(InMemoryBinaryStore, STORAGE, BinaryStore, drive_concern("binary"), id="knowledge-binary"),
]


@walks(*row_classes(KNOWLEDGE_ROWS))
@pytest.mark.parametrize("builtin, methods, base, drive", KNOWLEDGE_ROWS)
async def test_knowledge_stores(builtin, methods, base, drive):
    check(await walk(lambda cls: cls(), builtin, methods, drive, base=base), expect={"catch-all": gate_refusal})


def gate_refusal(result):
    """What a store whose overrides pass `(*args, **kwargs)` on meets: by rule its operations take no
    `tenant`, so the tenant gate refuses the walk's tenant, naming the operation and how to name it."""
    text = result.message if isinstance(result, Raised) else ""
    if re.search(r"PassThrough\w+\.(\w+)\(\) cannot scope by tenant, so tenant='t1' cannot be served\. .* must name it, "
                 r"as in \1\(self, \*args, tenant=None, \*\*kwargs\)\.$", text):
        return None
    return f"not the tenant gate's refusal naming the operation and how to name `tenant`: {result!r}"


class UserContentStore(ContentStore):
    """A content store of a user's own that keeps its keyword index in the given index object."""

    def __init__(self, index):
        self.data, self.index = {}, index

    async def store(self, key, value, metadata=None, *, tenant=None):
        self.data.setdefault(tenant, {})[key] = value
        live = isinstance(value, KnowledgeChunk) and not value.metadata.get("is_deleted")
        if live:
            self.index.set(key, value.content, value.source_id)
        else:
            self.index.remove(key, forget_ordinal=False)

    async def get(self, key, *, tenant=None):
        return self.data.get(tenant, {}).get(key)

    async def delete(self, key, *, tenant=None):
        self.index.remove(key)
        return self.data.get(tenant, {}).pop(key, None) is not None

    async def all(self, *, tenant=None):
        return list(self.data.get(tenant, {}).values())

    async def search_text(self, query, top_k, *, tenant=None):
        return []

    def bm25_index_for(self, tenant=None):
        return self.index


async def drive_keyword_index(index):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(content=UserContentStore(index)),
                               embedder=Embedder())
    return await ingest_and_search(runtime, strategies=("keyword", "hybrid"))


async def drive_graph_store(graph):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(),
                               graph_provider=GraphModel(), graph_store=graph)
    seen = await ingest_and_search(runtime, strategies=("graph",))
    seen.append(sorted(await graph.entity_ids(tenant="t1")))
    return seen


async def drive_community_store(store):
    graph = InMemoryGraphStore()
    await GraphExtractor(GraphModel()).extract_and_store(
        [KnowledgeChunk(f"c{i}", d["content"], "s", "T", i, 0.0) for i, d in enumerate(DOCS)], graph, tenant="t1")
    hierarchy = LouvainCommunityDetector().detect(await graph.export_edges(tenant="t1"),
                                                  await graph.entity_ids(tenant="t1"))
    communities = {}
    for level, members in enumerate(hierarchy.levels):
        for entity, community in members.items():
            communities.setdefault(community, Community(community, level)).member_entity_ids.add(entity)
    for child, parent in hierarchy.parents.items():
        communities[child].parent_id = parent
        communities[parent].child_ids.add(child)
    for community in communities.values():
        await store.upsert_community(community, tenant="t1")

    async def lookup(chunk_id, *, tenant):
        return None

    await CommunityReporter(GraphModel(), graph, lookup).generate(list(communities.values()), store, tenant="t1")
    found = await GlobalSearchEngine(GraphModel(), store).search("What is Apt on Debian?", level=0, tenant="t1")
    reports = [await store.report(c, tenant="t1") for c in sorted(communities)]
    return [found.answer, found.communities_considered, [(r.community_id, r.title) for r in reports if r]]


async def drive_reranker(reranker):
    registry = RerankerRegistry()
    registry.register(reranker)
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), reranker_registry=registry)
    seen = await ingest_and_search(runtime, strategies=("hybrid",))
    for query in ("apt package mirror", "Debian release names"):
        found = await runtime.retrieve(KnowledgeRetrievalRequest(query, strategy="hybrid", reranker=reranker.name,
                                                                 max_chunks=4, tenant="t1"))
        seen.append([(c.id, round(c.score, 9)) for c in found.chunks])
    return seen


INDEX = ["set", "remove", "df", "doc_len", "seq", "postings", "source_ids", "covers_corpus", "stats"]
GRAPH = ["upsert_entity", "upsert_relation", "add_membership", "resolve_entities", "neighbors",
         "chunks_for_entities", "export_edges", "entity_ids"]
COMMUNITY = ["upsert_community", "communities", "all_communities", "upsert_report", "report", "clear"]

KNOWLEDGE_PARTS = [
    pytest.param(lambda cls: cls(), BM25Index, INDEX, object, ("n_docs", "avgdl"), drive_keyword_index,
                 id="keyword-index"),
    pytest.param(lambda cls: cls(), InMemoryGraphStore, GRAPH, GraphStore, (), drive_graph_store, id="graph-memory"),
    pytest.param("sqlite", SqliteGraphStore, GRAPH, GraphStore, (), drive_graph_store, id="graph-sqlite"),
    pytest.param(lambda cls: cls(), InMemoryCommunityStore, COMMUNITY, CommunityStore, (), drive_community_store,
                 id="community-memory"),
    pytest.param("sqlite", SqliteCommunityStore, COMMUNITY, CommunityStore, (), drive_community_store,
                 id="community-sqlite"),
    pytest.param(lambda cls: cls(), RRFReranker, ["rerank"], KnowledgeReranker, ("name",), drive_reranker,
                 id="reranker-rrf"),
    pytest.param(lambda cls: cls(model=CrossModel()), CrossEncoderReranker, ["rerank"], KnowledgeReranker, ("name",),
                 drive_reranker, id="reranker-cross-encoder"),
]


@walks(*row_classes(KNOWLEDGE_PARTS))
@pytest.mark.parametrize("make, builtin, methods, base, attributes, drive", KNOWLEDGE_PARTS)
async def test_knowledge_parts(make, builtin, methods, base, attributes, drive, tmp_path):
    if make == "sqlite":
        paths = iter(tmp_path / f"{n}.db" for n in itertools.count())
        make = lambda cls: cls(str(next(paths)))  # noqa: E731
    # The global search and the reporter read a store through the community view its base class gives.
    helpers = (("community", CommunityStore),) if base is CommunityStore else ()
    check(await walk(make, builtin, methods, drive, base=base, attributes=attributes, helpers=helpers))


# ---- the knowledge runtime's pipelines and their registry ----------------------------------------


def knowledge_pipeline(cls, runtime, operation):
    """A pipeline of class `cls` built as the runtime built its own for `operation`, from the same collaborators."""
    built = runtime._pipeline_registry.get(operation)
    if operation == KnowledgeOperation.SEARCH:
        names = [n for n in inspect.signature(KnowledgeSearchPipeline.__init__).parameters if n != "self"]
        return cls(**{n: getattr(built, "_" + n) for n in names if hasattr(built, "_" + n)})
    extra = {} if operation == KnowledgeOperation.DELETE else {"embedder": runtime._embedder}
    return cls(runtime._storage_registry, cache_invalidator=built._cache_invalidator, **extra)


KNOWLEDGE_PIPELINES = [
    (KnowledgeSearchPipeline, KnowledgeOperation.SEARCH),
    (KnowledgeUpdatePipeline, KnowledgeOperation.UPDATE),
    (KnowledgeDeletePipeline, KnowledgeOperation.DELETE),
    (ReindexPipeline, KnowledgeOperation.REINDEX),
]


@walks(*(row[0] for row in KNOWLEDGE_PIPELINES))
@pytest.mark.parametrize("builtin, operation", KNOWLEDGE_PIPELINES,
                         ids=[row[0].__name__ for row in KNOWLEDGE_PIPELINES])
async def test_knowledge_pipelines(builtin, operation):
    runs = PerRun()

    def build(cls):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder())
        return knowledge_pipeline(cls, runtime, operation), runtime

    async def drive(pipeline):
        runtime = runs[-1]
        runtime._pipeline_registry.register(operation, pipeline)
        return await ingest_and_search(runtime) + await maintain(runtime)

    check(await walk(runs.make(build), builtin, ["execute"], drive, base=KnowledgePipeline))


@walks(KnowledgePipelineRegistry)
async def test_knowledge_pipeline_registry():
    async def drive(registry):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), pipeline_registry=registry)
        return await ingest_and_search(runtime) + await maintain(runtime)

    check(await walk(lambda cls: cls(), KnowledgePipelineRegistry, ["register", "get", "has", "list"], drive))


# ---- the knowledge runtime's loaders and enrichment -----------------------------------------------


@pytest.fixture
def documents(tmp_path):
    """The walk's documents as files a document spec names by path, and one given inline."""
    for doc, suffix in zip(DOCS, ("txt", "md")):
        (tmp_path / f"{doc['id']}.{suffix}").write_text(doc["content"], encoding="utf-8")
    return tmp_path, [{"id": "d1", "path": str(tmp_path / "d1.txt")}, {"id": "d2", "path": str(tmp_path / "d2.md")},
                      dict(DOCS[2])]


def drive_loading(root, specs, registry_of):
    async def drive(obj):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(),
                                   loader_registry=registry_of(obj), document_root=str(root))
        result = await runtime.ingest(KnowledgeIngestRequest(documents=specs, source_id="s", chunk_size=60,
                                                             chunk_overlap=0, tenant="t1"))
        found = await runtime.search("apt package mirror", strategy="keyword", max_results=4, tenant="t1")
        return [(result.status, result.chunks_created, result.error), [(c.id, c.content) for c in found]]

    return drive


def text_loaders(loader):
    registry = LoaderRegistry()
    for extension in ("txt", "md"):
        registry.register_extension(extension, loader)
    return registry


@walks(TextLoader, LoaderRegistry)
async def test_loaders(documents):
    root, specs = documents
    check(await walk(lambda cls: cls(), TextLoader, ["load"], drive_loading(root, specs, text_loaders)))
    check(await walk(default_loader_registry_of, LoaderRegistry, ["load_spec", "resolve"],
                     drive_loading(root, specs, lambda registry: registry)))


def default_loader_registry_of(cls):
    """A registry of the class given holding the standard loaders."""
    registry = cls()
    for extension in ("txt", "md"):
        registry.register_extension(extension, TextLoader())
    return registry


async def drive_enrichment(enrichment):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), enrichment=enrichment)
    seen = await ingest_and_search(runtime, strategies=("keyword", "hybrid"))
    stored = await runtime._storage_registry.get("content").all(tenant="t1")
    seen.append(sorted((c.id, sorted(getattr(c, "keywords", [])), getattr(c, "content_type", None)) for c in stored))
    return seen


@walks(BasicEnrichmentProvider)
async def test_enrichment_provider():
    check(await walk(lambda cls: cls(), BasicEnrichmentProvider, ["enrich"], drive_enrichment,
                     base=EnrichmentProvider, attributes=("name",)))


# ---- the other document loaders ---------------------------------------------------------------------

LOADER_FIXTURES = pathlib.Path(__file__).resolve().parent / "runtime" / "knowledge" / "fixtures"


class HtmlFetcher:
    """The web loader's fetcher: the walk's documents as HTML pages."""

    async def fetch(self, url):
        doc = next(d for d in DOCS if url.endswith(d["id"]))
        return {"html": f"<html><head><title>{doc['id']}</title></head><body><main><p>{doc['content']}</p></main>"
                        "</body></html>", "status_code": 200, "url": url}


def write_documents(root, extension):
    """The walk's documents as files of one kind (the binary kinds copied from the loaders' own fixtures); the specs."""
    if extension in ("docx", "xlsx", "pdf"):
        name = {"docx": "paragraphs.docx", "xlsx": "workbook.xlsx", "pdf": "report.pdf"}[extension]
        shutil.copy(LOADER_FIXTURES / name, root / f"f.{extension}")
        return [{"id": "f", "path": str(root / f"f.{extension}")}]
    for doc in DOCS:
        text = {"csv": f"id,content\n{doc['id']},\"{doc['content']}\"\n",
                "json": json.dumps({"id": doc["id"], "content": doc["content"]}),
                "html": f"<html><head><title>{doc['id']}</title></head><body><p>{doc['content']}</p></body></html>"}
        (root / f"{doc['id']}.{extension}").write_text(text[extension], encoding="utf-8")
    return [{"id": d["id"], "path": str(root / f"{d['id']}.{extension}")} for d in DOCS]


def loaders_for(extension):
    def registry_of(loader):
        registry = LoaderRegistry()
        if extension == "web":
            registry.register_web(loader)
        else:
            registry.register_extension(extension, loader)
        return registry

    return registry_of


OTHER_LOADERS = [
    pytest.param(lambda cls: cls(), CSVLoader, "csv", id="csv"),
    pytest.param(lambda cls: cls(), JSONLoader, "json", id="json"),
    pytest.param(lambda cls: cls(), HTMLLoader, "html", id="html"),
    pytest.param(lambda cls: cls(), DOCXLoader, "docx", id="docx"),
    pytest.param(lambda cls: cls(), XLSXLoader, "xlsx", id="xlsx"),
    pytest.param(lambda cls: cls(), PDFLoader, "pdf", id="pdf"),
    pytest.param(lambda cls: cls(fetcher=HtmlFetcher()), WebLoader, "web", id="web"),
]


@walks(*row_classes(OTHER_LOADERS))
@pytest.mark.parametrize("make, builtin, extension", OTHER_LOADERS)
async def test_other_loaders(make, builtin, extension, tmp_path):
    if extension == "web":
        specs = [{"id": d["id"], "url": f"https://docs.example.org/{d['id']}"} for d in DOCS]
    else:
        specs = write_documents(tmp_path, extension)
    check(await walk(make, builtin, ["load"], drive_loading(tmp_path, specs, loaders_for(extension))))


# ---- the web fetcher and its cache, under the web loader ----------------------------------------------


class DocumentPages(Pages):
    """The walk's documents as HTML pages, at /<id>; anything else (robots.txt) is not found."""

    def do_GET(self):
        doc = next((d for d in DOCS if self.path == f"/{d['id']}"), None)
        body = (f"<html><head><title>{doc['id']}</title></head><body><main><p>{doc['content']}</p></main></body>"
                "</html>" if doc else "not found").encode()
        self.answer(200 if doc else 404, body, "text/html; charset=utf-8")


@pytest.fixture
def pages(loopback_server):
    """The page server, with the address guard letting the loopback through for this test only."""
    server = loopback_server(DocumentPages)
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    yield server
    ssrf._clear_testing_seam()


@walks(WebFetcher, WebCache)
async def test_web_fetcher_and_cache(pages, tmp_path):
    # Few pages a run: the fetcher holds to its rate limit per host (the second reading of d1 is the cache's).
    def drive(*names):
        specs = [{"id": f"{name}-{n}", "url": pages.url(f"/{name}")} for n, name in enumerate(names)]
        return drive_loading(tmp_path, specs, loaders_for("web"))

    async def drive_cache(cache):
        return await drive("d1", "d2", "d1")(WebLoader(fetcher=WebFetcher(max_retries=0, cache=cache)))

    check(await walk(lambda cls: cls(max_retries=0), WebFetcher, ["fetch"],
                     lambda fetcher: drive("d1", "d3")(WebLoader(fetcher))))
    check(await walk(lambda cls: cls(), WebCache, ["get", "set"], drive_cache))


# ---- the incremental-ingest record managers ----------------------------------------------------------


async def drive_record_manager(manager):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), record_manager=manager)
    seen = []
    for documents in (DOCS, DOCS, [dict(DOCS[0], content="Apt keeps lists."), *DOCS[1:]], DOCS[1:]):
        result = await runtime.ingest(KnowledgeIngestRequest(documents=documents, source_id="s", chunk_size=60,
                                                             chunk_overlap=0, tenant="t1"))
        found = await runtime.search("apt mirror", strategy="keyword", max_results=4, tenant="t1")
        seen.append((result.status, result.chunks_created, result.error, [c.id for c in found]))
    return seen


@walks(InMemoryRecordManager, SQLiteRecordManager)
@pytest.mark.parametrize("builtin", [InMemoryRecordManager, SQLiteRecordManager], ids=lambda c: c.__name__)
async def test_record_managers(builtin, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())
    make = (lambda cls: cls()) if builtin is InMemoryRecordManager else (lambda cls: cls(next(paths)))
    check(await walk(make, builtin, ["list_keys", "set_keys", "delete_namespace"], drive_record_manager,
                     base=RecordManager))


# ---- the knowledge retrievers (the search pipeline's retrieval strategies) ------------------------


class RetrieverParts:
    """What one run's retriever is built over and its runtime is given: the stores, and for the graph
    retriever its graph store and model, and for the multi-query one the loopback chat model."""

    def __init__(self, url):
        self.storage = knowledge_stores()
        self.graph = InMemoryGraphStore()
        self.content = self.storage.get("content").get
        self.url = url

    def hybrid(self):
        return HybridRetriever(storage=self.storage)


RETRIEVERS = [
    pytest.param(lambda cls, p: cls(p.storage), SemanticRetriever, {}, id="semantic"),
    pytest.param(lambda cls, p: cls(p.storage), KeywordRetriever, {}, id="keyword"),
    pytest.param(lambda cls, p: cls(storage=p.storage), HybridRetriever, {}, id="hybrid"),
    pytest.param(lambda cls, p: cls(p.hybrid(), chat_provider(p.url), embedder=Embedder()), MultiQueryRetriever, {},
                 id="multi-query"),
    pytest.param(lambda cls, p: cls(p.hybrid(), p.content), ParentDocumentRetriever, {"child_chunk_size": 24},
                 id="parent-document"),
    pytest.param(lambda cls, p: cls(p.hybrid(), p.graph, GraphModel(), p.content), GraphRetriever,
                 {"graph_provider": GraphModel(), "graph_store": "graph"}, id="graph"),
]


@walks(*row_classes(RETRIEVERS))
@pytest.mark.parametrize("make, builtin, options", RETRIEVERS)
async def test_knowledge_retrievers(make, builtin, options, chat_model):
    runs = PerRun()

    def build(cls):
        parts = RetrieverParts(chat_model)
        return make(cls, parts), parts

    async def drive(retriever):
        parts = runs[-1]
        strategies = RetrievalStrategyRegistry()
        strategies.register(retriever)
        given = {k: parts.graph if v == "graph" else v for k, v in options.items()}
        runtime = KnowledgeRuntime(storage_registry=parts.storage, embedder=Embedder(), strategy_registry=strategies,
                                   **given)
        seen = await ingest_and_search(runtime, strategies=(retriever.name,))
        found = await runtime.search("apt mirror", strategy=retriever.name, max_results=3, similarity_threshold=0.0,
                                     tenant="t1")
        return seen + [[(c.id, round(c.score, 9)) for c in found]]

    check(await walk(runs.make(build), builtin, ["retrieve"], drive, base=KnowledgeRetriever, attributes=("name",)))


# ---- the knowledge retrieval strategy: its retriever registry and circuit breakers ------------------


class KeywordContract(RetrieverContract):
    """A pluggable retriever over the runtime's keyword retriever, under a name of the retrieval policy's."""

    def __init__(self, name, storage, fails=False):
        self._name, self._keyword, self._fails = name, KeywordRetriever(storage), fails

    @property
    def name(self):
        return self._name

    async def retrieve(self, request):
        if self._fails:
            raise ConnectionError(f"{self._name} is down")
        found = await self._keyword.retrieve(request.query, None, [], request.top_k, 0.0, tenant=None)
        return RetrievalResponse(candidates=found, strategy_used=self._name)


def contract_retrievers(cls, storage):
    retrievers = cls()
    for name, fails in (("hybrid", True), ("semantic", True), ("keyword", False)):
        retrievers.register(KeywordContract(name, storage, fails))
    return retrievers


class GivenBreakers(CircuitBreakerRegistry):
    """A breaker registry handing out breakers of the class given."""

    def __init__(self, make):
        super().__init__()
        self._make, self._made = make, {}

    def get(self, concern, config=None):
        return self._made.setdefault(concern, self._make())


RESILIENCE = [
    pytest.param(lambda cls, storage: contract_retrievers(cls, storage), RetrieverRegistry,
                 ["register", "get", "has", "all"], lambda obj, storage: (obj, CircuitBreakerRegistry()),
                 id="retriever-registry"),
    pytest.param(lambda cls, storage: cls(), CircuitBreakerRegistry, ["get", "get_all", "reset", "has"],
                 lambda obj, storage: (contract_retrievers(RetrieverRegistry, storage), obj), id="breaker-registry"),
    pytest.param(lambda cls, storage: cls(), CircuitBreaker, ["allow_request", "record_success", "record_failure"],
                 lambda obj, storage: (contract_retrievers(RetrieverRegistry, storage), GivenBreakers(lambda: obj)),
                 id="circuit-breaker"),
]


@walks(*row_classes(RESILIENCE))
@pytest.mark.parametrize("make, builtin, methods, parts_of", RESILIENCE)
async def test_retrieval_strategy_parts(make, builtin, methods, parts_of, clock):
    clock.auto_advance()
    runs = PerRun()

    def build(cls):
        storage = knowledge_stores()
        return make(cls, storage), storage

    async def drive(part):
        storage = runs[-1]
        retrievers, breakers = parts_of(part, storage)
        strategy = KnowledgeRetrievalStrategy(retrievers, breakers)
        runtime = KnowledgeRuntime(storage_registry=storage, embedder=Embedder(), retrieval_strategy=strategy)
        return await ingest_and_search(runtime, tenant=None, strategies=("hybrid", "hybrid", "keyword"))

    check(await walk(runs.make(build), builtin, methods, drive, attributes=("state", "failure_count")
                     if builtin is CircuitBreaker else ()))


# ---- the knowledge search's selectors and citations -----------------------------------------------


def drive_search_part(keyword):
    async def drive(part):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), **{keyword: part})
        seen = await ingest_and_search(runtime, strategies=("hybrid",))
        for query in ("apt package mirror", "Debian release names"):
            found = await runtime.retrieve(KnowledgeRetrievalRequest(query, strategy="hybrid", max_chunks=3,
                                                                     tenant="t1", include_citations=True))
            seen.append([(c.id, round(c.score, 9)) for c in found.chunks])
            seen.append([str(c.citation) for c in found.chunks])
        return seen

    return drive


def drive_estimator(estimator):
    """The packager's token estimator, inside the built-in packager."""
    return drive_search_part("packager")(ContextPackagerImpl(estimator))


@walks(SourceSelector, ChunkDeduplicator, CitationGeneratorImpl, ContextPackagerImpl, TokenEstimator)
@pytest.mark.parametrize("make, builtin, methods, drive, attributes", [
    (lambda cls: cls(max_per_source=2), SourceSelector, ["select"], drive_search_part("source_selector"), ()),
    (lambda cls: cls(), ChunkDeduplicator, ["deduplicate"], drive_search_part("deduplicator"), ()),
    (lambda cls: cls(), CitationGeneratorImpl, ["generate"], drive_search_part("citation_generator"), ("name",)),
    (lambda cls: cls(), ContextPackagerImpl, ["package", "estimate_tokens"], drive_search_part("packager"), ("name",)),
    (lambda cls: cls(), TokenEstimator, ["estimate"], drive_estimator, ()),
], ids=["source-selector", "deduplicator", "citation-generator", "packager", "token-estimator"])
async def test_knowledge_search_parts(make, builtin, methods, drive, attributes):
    check(await walk(make, builtin, methods, drive, attributes=attributes))


# ---- the knowledge search's post-processors ---------------------------------------------------------


async def drive_post_processor(processor):
    chain = ResultPostProcessingPipeline(PostProcessingConfig()).add_processor(processor)
    return await drive_search_part("post_processor")(chain)


POST_PROCESSORS = [ContentDeduplicator, OverlapTrimmer, MetadataNormalizer, CitationNormalizer]


@walks(*POST_PROCESSORS)
@pytest.mark.parametrize("builtin", POST_PROCESSORS, ids=lambda c: c.__name__)
async def test_knowledge_post_processors(builtin):
    check(await walk(lambda cls: cls(), builtin, ["process"], drive_post_processor, base=PostProcessor,
                     attributes=("name",)))


# ---- the knowledge runtime's remaining collaborators and registries ---------------------------------


async def knowledge_turns(runtime):
    seen = await ingest_and_search(runtime) + await maintain(runtime)
    await runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s2", chunk_size=60, chunk_overlap=0,
                                                tenant="t1"))
    for query, reranker in (("apt package mirror", None), ("Debian release names", "rrf")):
        found = await runtime.retrieve(KnowledgeRetrievalRequest(query, strategy="hybrid", reranker=reranker,
                                                                 max_chunks=3, tenant="t1", include_citations=True))
        seen.append(([(c.id, round(c.score, 9)) for c in found.chunks], [str(c.citation) for c in found.chunks],
                     found.context if hasattr(found, "context") else None))
    return seen


def registered(build):
    """A registry of the class given, holding what `build(registry)` registers (the runtime adds its defaults)."""
    def make(cls):
        registry = cls()
        build(registry)
        return registry

    return make


KNOWLEDGE_COLLABORATORS = [
    pytest.param(lambda cls: cls(), DefaultKnowledgeContextBuilder, ["build"], "context_builder", id="context-builder"),
    pytest.param(lambda cls: cls(), KnowledgeObservability,
                 ["get_stats", "record_cache_hit", "record_cache_miss", "record_circuit_breaker_trip",
                  "record_fallback", "record_retrieval"], "observability", id="observability"),
    pytest.param(lambda cls: cls(), KnowledgeRegistry, ["delete", "get", "list_sources", "register"],
                 "knowledge_registry", id="knowledge-registry"),
    pytest.param(lambda cls: cls(), RerankerRegistry, ["all", "get", "register"], "reranker_registry",
                 id="reranker-registry"),
    pytest.param(lambda cls: cls(), RetrievalStrategyRegistry, ["all", "get", "register"], "strategy_registry",
                 id="strategy-registry"),
    pytest.param(lambda cls: knowledge_stores(registry_cls=cls), StorageRegistry, ["get", "list_concerns", "register"],
                 "storage_registry", id="storage-registry"),
]


@walks(*row_classes(KNOWLEDGE_COLLABORATORS))
@pytest.mark.parametrize("make, builtin, methods, keyword", KNOWLEDGE_COLLABORATORS)
async def test_knowledge_collaborators(make, builtin, methods, keyword):
    async def drive(part):
        given = {"storage_registry": knowledge_stores(), "embedder": Embedder(), keyword: part}
        return await knowledge_turns(KnowledgeRuntime(**given))

    check(await walk(make, builtin, methods, drive))
