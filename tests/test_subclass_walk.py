"""The package calls a user's object through its own methods.

For each class of the package that a user may subclass and hand back to it, the package's main path
over that object is driven three times (tests/support/subclass_walk.py): over the built-in class,
over a subclass whose every interface operation records the call and calls super(), and over a
stand-in that has only the interface's operations around a built-in instance. Every operation the
stand-in receives, the subclass's overrides receive too, at least as often; and the three runs give
the same result. A shortcut to the built-in's own code, or an optional operation the subclass only
inherits, fails the first; a path that asks a duck-typed collaborator for more than the interface
fails the second or the third.
"""
import datetime as dt
import functools
import itertools
import json
import pathlib
import re
import shutil
import sys

import pytest

_servers = pathlib.Path(__file__).resolve().parent / "memory" / "backend"
if str(_servers) not in sys.path:
    sys.path.insert(0, str(_servers))

from qdrant_standin import QdrantStandIn
from servers import postgres_server, redis_server  # noqa: F401  (private servers, one per test process)
from subclass_walk import FORMS, Calls, Raised, recording_subclass, verdict, walks
from subclass_walk import walk as walk_forms
from vendor_chat_model import VendorChatModel, letters

from quarlo.core.container import Container
from quarlo.core.types import Message, ToolCall
from quarlo.embedding.base import EmbeddingProvider
from quarlo.embedding.openai import OpenAIEmbedding
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding
from quarlo.embedding.tfidf import TFIDFEmbedding
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.foundation.cache.provider import CacheProvider
from quarlo.interfaces.rag.adapter import RetrievalCandidate as RagCandidate
from quarlo.interfaces.rag.reranker import Reranker as RagReranker
from quarlo.interfaces.rag.rerankers.cross_encoder import CrossEncoderReranker as RagCrossEncoderReranker
from quarlo.interfaces.rag.rerankers.keyword import KeywordReranker as RagKeywordReranker
from quarlo.interfaces.rag.rerankers.rrf import RRFReranker as RagRRFReranker
from quarlo.memory.backend import InMemoryBackend, MemoryBackend
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.backend.redis import RedisBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pii import PIIDetector, mask_record_text
from quarlo.memory.pipeline import MemoryOperation, PipelineRegistry
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker as MemoryCrossEncoderReranker
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.reranker.keyword import KeywordReranker as MemoryKeywordReranker
from quarlo.memory.reranker.llm import LLMReranker
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.middleware.base import Middleware
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.observability.middleware.observability import ObservabilityMiddleware
from quarlo.providers.base import LLMProvider
from quarlo.providers.anthropic import AnthropicProvider
from quarlo.providers.gemini import GeminiProvider
from quarlo.providers.openai_compat import OllamaProvider, OpenAICompatibleProvider, OpenRouterProvider
from quarlo.providers.resilience import CachingProvider, FallbackProvider, RateLimitedProvider
from quarlo.rag.cache import RAGCacheIntegration
from quarlo.rag.global_search import GlobalSearchEngine
from quarlo.rag.post import Compressor as RagCompressor
from quarlo.rag.post import Deduplicator as RagDeduplicator
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.rag.post import ScoreNormalizer as RagScoreNormalizer
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.evaluation import (
    EvaluationRequest,
    EvaluationRuntime,
    ExecutionResult,
    InMemoryEvaluatorRegistry,
)
from quarlo.runtime.evaluation.evaluators import (
    AutomaticEvaluator,
    ContextRelevanceEvaluator,
    FaithfulnessEvaluator,
    GoalEvaluator,
    HumanFeedbackEvaluator,
    KnowledgeQualityEvaluator,
    MemoryQualityEvaluator,
    PlanEvaluator,
    ResponseEvaluator,
    ToolResultEvaluator,
    WorkflowEvaluator,
)
from quarlo.runtime.evaluation.interfaces.evaluator import EvaluatorInterface
from quarlo.runtime.knowledge.bm25_index import BM25Index
from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
from quarlo.runtime.knowledge.community.reporter import CommunityReporter
from quarlo.runtime.knowledge.community.store import Community, CommunityStore, InMemoryCommunityStore
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeRetrievalRequest
from quarlo.runtime.knowledge.cross_encoder import CrossEncoderReranker
from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider, EnrichmentProvider
from quarlo.runtime.knowledge.graph_extraction import GraphExtractor
from quarlo.runtime.knowledge.graph_store import GraphStore, InMemoryGraphStore
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.interfaces import Reranker as KnowledgeReranker
from quarlo.runtime.knowledge.loaders.registry import LoaderRegistry
from quarlo.runtime.knowledge.loaders.text import TextLoader
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest
from quarlo.runtime.knowledge.pipeline.registry import KnowledgeOperation
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest
from quarlo.runtime.knowledge.registries import RerankerRegistry
from quarlo.runtime.knowledge.reranking import RRFReranker
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.knowledge import CitationGeneratorImpl, ContextPackagerImpl
from quarlo.runtime.knowledge.selection import ChunkDeduplicator, SourceSelector
from quarlo.runtime.knowledge.storage import BinaryStore, ContentStore, MetadataStore, StorageRegistry, VectorStore
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)
from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan
from quarlo.runtime.prediction.comparators import (
    ComparatorRegistry,
    ExactComparator,
    NumericComparator,
    SetOverlapComparator,
    builtin_comparators,
)
from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
from quarlo.runtime.prediction.runtime import PredictionRuntime
from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition,
    NodeDefinition,
    NodeOutput,
    WorkflowDefinition,
    WorkflowRequest,
)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge
from quarlo.runtime.workflow.interfaces import WorkflowCheckpointInterface, WorkflowEdgeInterface, WorkflowNodeInterface
from quarlo.runtime.workflow.nodes import AgentNode, HumanApprovalNode, KnowledgeNode, MemoryNode, ModelNode, ToolNode
from quarlo.runtime.workflow.nodes.decision import DecisionNode
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.prompt import PromptNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.tools import ToolProviderRegistry, ToolRuntime, tool
from quarlo.tools.base import Tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.decorator import FunctionTool
from quarlo.tools.mcp import MCPSession, MCPToolProvider, StdioTransport
from quarlo.tools.providers import RegistryProvider, ToolProvider
from quarlo.tools.registry import ToolRegistry

# ---- what the rows share ------------------------------------------------------------------------

_serial = itertools.count()


class Embedder:
    async def embed(self, text):
        return letters(text)

    async def batch(self, texts):
        return [letters(t) for t in texts]


class GraphModel:
    """An LLM that names the entities of a fixed list found in its prompt: as extracted entities and
    relations, as a community report, as a partial answer scored by their number, or merged."""

    NAMES = ("Apt", "Debian", "Toy Story", "mirror")

    async def complete(self, prompt, **options):
        found = [n for n in self.NAMES if n.lower() in prompt.lower()]
        if "Partial answers:" in prompt:
            return "merged: " + prompt.rsplit("Partial answers:", 1)[1].strip()
        if "Community report:" in prompt:
            report = prompt.rsplit("Community report:", 1)[1]
            return json.dumps({"answer": "from " + report.strip(), "score": 10 * len(found)})
        if "Child reports:" in prompt or "Entities:" in prompt:
            return json.dumps({"title": "About " + ", ".join(found), "summary": f"{len(found)} names",
                               "rank": len(found)})
        relations = [{"source": a, "target": b, "type": "near"} for a, b in zip(found, found[1:])]
        return json.dumps({"entities": [{"name": n, "type": "THING"} for n in found], "relations": relations})


DOCS = [
    {"id": "d1", "content": "Apt keeps package lists on a mirror.\n\nRun apt update first, then Debian upgrades."},
    {"id": "d2", "content": "Debian releases are named after Toy Story characters. Apt is the package tool."},
    {"id": "d3", "content": "A mirror close to you makes Apt fast. Toy Story names every Debian release."},
]


async def walk(make, builtin, methods, drive, **options):
    """Every form of the walk over one row (tests/support/subclass_walk.py)."""
    return await walk_forms(make, builtin, methods, drive, forms=FORMS, **options)


check = verdict


def row_classes(rows):
    """The built-in classes a table of rows walks."""
    return [v for row in rows for v in row.values if isinstance(v, type)]


# ---- knowledge stores ---------------------------------------------------------------------------


def knowledge_stores(**given):
    stores = {"metadata": InMemoryMetadataStore(), "content": InMemoryContentStore(),
              "vector": InMemoryVectorStore(), "binary": InMemoryBinaryStore()}
    stores.update(given)
    registry = StorageRegistry()
    for name, store in stores.items():
        registry.register(name, store)
    return registry


async def ingest_and_search(runtime, tenant="t1", strategies=("keyword", "semantic", "hybrid")):
    seen = []
    result = await runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s", chunk_size=60,
                                                         chunk_overlap=0, tenant=tenant))
    seen.append((result.status, result.chunks_created, result.error))
    for strategy in strategies:
        for query in ("apt package mirror", "Debian release names"):
            found = await runtime.search(query, strategy=strategy, max_results=4, tenant=tenant)
            seen.append((strategy, [(c.id, round(c.score, 9)) for c in found]))
    sources = runtime.list_sources(tenant=tenant)
    seen.append(sorted((s.id, s.chunk_count, str(s.state)) for s in sources))
    return seen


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


class CrossModel:
    """A cross-encoder model: the score of a pair is the query's letters found in the passage."""

    def predict(self, pairs):
        return [float(sum(passage.lower().count(c) for c in set(query.lower()) if c.isalpha())) for query, passage in pairs]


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


async def drive_embedder(embedder):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=embedder)
    return await ingest_and_search(runtime, strategies=("semantic", "hybrid"))


async def letters_fn(text):
    return letters(text)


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


# ---- providers, caches and tools: an agent over a loopback chat model -----------------------------

@pytest.fixture
def chat_model(loopback_server):
    return loopback_server(VendorChatModel).url("/v1")


@tool
def multiply(a: float, b: float) -> float:
    """The product of a and b."""
    return a * b


@tool
def add(a: float, b: float) -> float:
    """The sum of a and b."""
    return a + b


async def agent_turns(provider, tools=(multiply, add), middleware=None):
    runtime = AgentRuntime(provider=provider, tools=list(tools), middleware=middleware)
    seen = []
    for loop in ("tool", "chat", "react"):
        result = await runtime.execute(AgentRequest(loop, "What are 6*7 and 0.5+0.25?", conversation_id="u1"))
        seen.append((loop, str(result.status), result.output, [(c.name, c.result, c.success) for c in result.calls]))
    chunks = [c.delta async for c in runtime.stream(AgentRequest("chat", "Thanks!", conversation_id="u2"))]
    seen.append(chunks)
    return seen


def chat_provider(url):
    return OpenAICompatibleProvider("sk-test", model="m", base_url=url)


async def drive_wrapped_provider(provider, url):
    return await agent_turns(provider)


async def model_turns(provider):
    """An answer and a stream through the model runtime, which hands the provider the request's messages."""
    runtime = ModelRuntime()
    runtime._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                  provider_model_id="m"))
    answer = await runtime.execute(ModelRequest("r1", messages=[ChatMessage(MessageRole.USER, "hello")]),
                                   provider=provider)
    chunks = [c.delta async for c in runtime.stream(ModelRequest("r2", messages=[ChatMessage(MessageRole.USER, "hi")]),
                                                    provider=provider)]
    return [(answer.content, answer.usage and answer.usage.total_tokens), chunks]


async def drive_vendor(provider, url):
    """A vendor adapter under the agent loops and the model runtime, bare and inside each wrapper."""
    seen = await agent_turns(provider) + await model_turns(provider)
    for wrapper in (FallbackProvider([provider]), RateLimitedProvider(provider, min_interval=0),
                    CachingProvider(provider)):
        result = await AgentRuntime(provider=wrapper, tools=[multiply, add]).execute(
            AgentRequest("tool", "What are 6*7 and 0.5+0.25?", conversation_id="w"))
        seen.append((type(wrapper).__name__, result.output, await wrapper.complete("hello"),
                     [piece async for piece in wrapper.stream("hey there")]))
    return seen


async def drive_provider(provider, url):
    seen = await drive_vendor(provider, url)
    seen.append(await OpenAIEmbedding(provider=provider).batch(["apt", "debian", "mirror"]))
    seen.append(await OpenAIEmbedding(provider=provider).embed("apt"))
    return seen


def gemini_at(cls, url):
    """A Gemini adapter whose endpoint is the loopback model (the adapter's endpoint is a class setting)."""
    return type(f"Local{cls.__name__}", (cls,), {"BASE_URL": url})("AIza-test")


async def drive_cache(cache, url):
    provider = CachingProvider(chat_provider(url), cache=cache)
    seen = []
    for _ in range(2):
        seen.append((await provider.chat([Message(role="user", content="hi")])).text)
        seen.append(await provider.complete("hello"))
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), cache_provider=cache)
    seen += await ingest_and_search(runtime, strategies=("hybrid", "hybrid"))
    rag = RAGCacheIntegration(cache)

    async def retrieve():
        return [query.upper() for query in ("apt", "mirror")]

    for tenant in ("t1", "t1", "t2"):
        seen.append(await rag.get_or_retrieve("apt mirror", retrieve, top_k=2, tenant=tenant))
    return seen


async def drive_tool(tool_obj, url):
    return await agent_turns(chat_provider(url), tools=[tool_obj, add])


PROVIDER = ["complete", "conversation", "chat", "embed", "batch", "stream"]
CACHE = ["get", "set", "delete", "exists", "clear", "delete_prefix"]
TOOL = ["execute"]
TOOL_ATTRIBUTES = ("name", "description", "input_schema", "output_schema", "annotations", "required",
                   "required_permissions")

AGENT_ROWS = [
    pytest.param(lambda cls, url: cls("sk-test", model="m", base_url=url, embedding_model="e"),
                 OpenAICompatibleProvider, PROVIDER, LLMProvider, (), drive_provider, id="provider-openai-compatible"),
    pytest.param(lambda cls, url: cls("sk-test", model="m", base_url=url, embedding_model="e"),
                 OpenAICompatibleProvider, PROVIDER + ["embed_many"], LLMProvider, (), drive_provider,
                 id="provider-openai-compatible-batching"),
    pytest.param(lambda cls, url: cls(base_url=url, model="m", embedding_model="e"), OllamaProvider, PROVIDER,
                 LLMProvider, (), drive_provider, id="provider-ollama"),
    pytest.param(lambda cls, url: cls("sk-or", model="m", base_url=url, embedding_model="e"), OpenRouterProvider,
                 PROVIDER, LLMProvider, (), drive_provider, id="provider-openrouter"),
    pytest.param(lambda cls, url: cls("sk-ant", model="m", base_url=url), AnthropicProvider, PROVIDER, LLMProvider,
                 (), drive_vendor, id="provider-anthropic"),
    pytest.param(gemini_at, GeminiProvider, PROVIDER, LLMProvider, (), drive_vendor, id="provider-gemini"),
    pytest.param(lambda cls, url: cls([chat_provider(url)]), FallbackProvider, PROVIDER, LLMProvider, (),
                 drive_wrapped_provider, id="provider-fallback"),
    pytest.param(lambda cls, url: cls(chat_provider(url), min_interval=0), RateLimitedProvider, PROVIDER, LLMProvider,
                 (), drive_wrapped_provider, id="provider-rate-limited"),
    pytest.param(lambda cls, url: cls(chat_provider(url)), CachingProvider, PROVIDER, LLMProvider, (),
                 drive_wrapped_provider, id="provider-caching"),
    pytest.param(lambda cls, url: cls(), CalculatorTool, TOOL, Tool, TOOL_ATTRIBUTES, drive_tool,
                 id="tool-calculator"),
    pytest.param(lambda cls, url: cls(), type(multiply), TOOL, Tool, TOOL_ATTRIBUTES, drive_tool,
                 id="tool-function"),
]


@walks(*row_classes(AGENT_ROWS), FunctionTool)  # type(multiply) is the FunctionTool @tool made
@pytest.mark.parametrize("make, builtin, methods, base, attributes, drive", AGENT_ROWS)
async def test_providers_and_tools(make, builtin, methods, base, attributes, drive, chat_model):
    # The model runtime streams from an LLMProvider by prompt and from any other provider by messages: a
    # duck-typed adapter is registered as an LLMProvider to be spoken to as one.
    helpers = (LLMProvider,) if base is LLMProvider else ()
    check(await walk(lambda cls: make(cls, chat_model), builtin, methods, functools.partial(drive, url=chat_model),
                     base=base, attributes=attributes, helpers=helpers))


@walks(MemoryCache)
async def test_caches(chat_model):
    check(await walk(lambda cls: cls(), MemoryCache, CACHE, functools.partial(drive_cache, url=chat_model),
                     base=CacheProvider))


# ---- middleware and evaluators --------------------------------------------------------------------


async def drive_middleware(middleware, url):
    pipeline = MiddlewarePipeline()
    pipeline.add(middleware)

    async def handler(request):
        return {"answered": request["q"]}

    seen = [await pipeline.execute({"q": 1}, handler), await pipeline.execute({"q": 2}, handler)]
    agent = AgentRuntime(provider=chat_provider(url), middleware=pipeline)
    result = await agent.execute(AgentRequest("chat", "hello", conversation_id="m1"))
    seen.append((str(result.status), result.output))
    return seen


async def drive_pipeline(pipeline, url):
    pipeline.add(ObservabilityMiddleware())
    agent = AgentRuntime(provider=chat_provider(url), middleware=pipeline)
    result = await agent.execute(AgentRequest("chat", "hello", conversation_id="m1"))
    workflow = await step_workflow(middleware=pipeline)
    return [(str(result.status), result.output), workflow]


@walks(ObservabilityMiddleware, MiddlewarePipeline)
async def test_middleware(chat_model):
    check(await walk(lambda cls: cls(), ObservabilityMiddleware, ["process"],
                     functools.partial(drive_middleware, url=chat_model), base=Middleware))
    check(await walk(lambda cls: cls(), MiddlewarePipeline, ["add", "remove", "execute"],
                     functools.partial(drive_pipeline, url=chat_model), attributes=("middleware",)))


EVALUATED = ExecutionResult(output={"response": "Apt keeps package lists; run apt update first.",
                                    "answer": "Apt keeps package lists.", "contexts": ["Apt keeps package lists."],
                                    "goal": "explain apt", "tool_results": [{"success": True}], "plan": ["a", "b"]},
                            success=True, duration_ms=12.0)


JUDGED = {"question": "What does Apt keep?", "human_feedback_score": 0.5, "human_rating": 4}


async def drive_evaluator(evaluator):
    registry = InMemoryEvaluatorRegistry()
    registry.register("mine", evaluator)
    runtime = EvaluationRuntime(evaluator_registry=registry)
    seen = []
    for kind in list(evaluator.supported_types)[:2]:
        result = await runtime.evaluate(EvaluationRequest(execution_id="e1", execution_result=EVALUATED,
                                                          evaluation_type=kind, metadata=JUDGED))
        seen.append((str(result.status), dict(result.scores), result.overall_score))
    return seen


EVALUATORS = [ResponseEvaluator, GoalEvaluator, PlanEvaluator, ToolResultEvaluator, KnowledgeQualityEvaluator,
              AutomaticEvaluator, WorkflowEvaluator, MemoryQualityEvaluator]


@walks(*EVALUATORS, HumanFeedbackEvaluator)
@pytest.mark.parametrize("builtin", EVALUATORS + [HumanFeedbackEvaluator], ids=lambda c: c.__name__)
async def test_evaluators(builtin):
    check(await walk(lambda cls: cls(), builtin, ["evaluate"], drive_evaluator, base=EvaluatorInterface,
                     attributes=("name", "supported_types")))


@walks(FaithfulnessEvaluator, ContextRelevanceEvaluator)
@pytest.mark.parametrize("builtin", [FaithfulnessEvaluator, ContextRelevanceEvaluator], ids=lambda c: c.__name__)
async def test_judge_evaluators(builtin, chat_model):
    check(await walk(lambda cls: cls(chat_provider(chat_model)), builtin, ["evaluate"], drive_evaluator,
                     base=EvaluatorInterface, attributes=("name", "supported_types")))


async def drive_judge_provider(provider, url):
    runtime = EvaluationRuntime(judge_provider=provider)
    seen = []
    for kind in ("response", "knowledge_quality"):
        result = await runtime.evaluate(EvaluationRequest(execution_id="e1", execution_result=EVALUATED,
                                                          evaluation_type=kind, metadata=JUDGED))
        seen.append((str(result.status), dict(result.scores), result.overall_score))
    return seen


async def test_judge_provider(chat_model):
    check(await walk(lambda cls: cls("sk-test", model="m", base_url=chat_model), OpenAICompatibleProvider, PROVIDER,
                     functools.partial(drive_judge_provider, url=chat_model), base=LLMProvider))


# ---- the prediction ledger's stores ---------------------------------------------------------------

T0 = dt.datetime(2026, 5, 1, 12, 0)


async def drive_prediction_store(store, comparators=None, falsifier=Falsifier("exact", "up", None, ("application",)),
                                 actuals=("up", "down")):
    now = [T0]
    runtime = PredictionRuntime(store, comparators or builtin_comparators(), clock=lambda: now[0])
    plans = [PredictionPlan("will it rise?", "it rises", falsifier, T0 + dt.timedelta(hours=6), "ann",
                            basis=(BasisRef("doc", str(i)),)) for i in range(3)]
    ids = [(await runtime.predict(plan, tenant="t1")).prediction.id for plan in plans]
    now[0] += dt.timedelta(hours=1)
    settled = await runtime.settle(ids[0], actual=actuals[0], observer="bob", operation_id="e1", tenant="t1")
    wrong = await runtime.settle(ids[1], actual=actuals[1], observer="bob", operation_id="e2", tenant="t1")
    abandoned = await runtime.abandon(ids[2], reason="moot", tenant="t1")
    now[0] += dt.timedelta(hours=8)
    seen = [(str(v.status), str(v.verdict), v.evidence_count) for v in (settled, wrong, abandoned)]
    seen.append(sorted((str(v.status), str(v.verdict)) for v in await runtime.list(tenant="t1")))
    seen.append(len(await runtime.due(before=now[0], tenant="t1")))
    seen.append([(str(e.grade), e.observer) for e in await runtime.evidence(ids[0], tenant="t1")])
    seen.append(str((await runtime.get(ids[1], tenant="t1")).verdict))
    return seen


PREDICTION = ["put", "get", "list_by_status", "abandon", "list_due", "append_evidence", "list_evidence", "namespaces"]


@walks(InMemoryPredictionStore, SQLitePredictionStore)
@pytest.mark.parametrize("builtin", [InMemoryPredictionStore, SQLitePredictionStore], ids=lambda c: c.__name__)
async def test_prediction_stores(builtin, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())

    def make(cls):
        return cls() if builtin is InMemoryPredictionStore else cls(next(paths))

    check(await walk(make, builtin, PREDICTION, drive_prediction_store,
                     attributes=("durable", "supports_calibration_persistence")))


@walks(ExactComparator, NumericComparator, SetOverlapComparator)
@pytest.mark.parametrize("builtin, falsifier, actuals", [
    (ExactComparator, Falsifier("exact", "up", None, ("application",)), ("up", "down")),
    (NumericComparator, Falsifier("numeric", "3.0", 0.5, ("application",)), ("3.2", "9")),
    (SetOverlapComparator, Falsifier("set_overlap", "apt|debian", None, ("application",)), ("apt", "mirror")),
], ids=lambda v: v.__name__ if isinstance(v, type) else "")
async def test_prediction_comparators(builtin, falsifier, actuals):
    async def drive(comparator):
        comparators = ComparatorRegistry()
        for kind in (ExactComparator, NumericComparator, SetOverlapComparator):
            comparators.register(comparator if kind is builtin else kind())
        return await drive_prediction_store(InMemoryPredictionStore(), comparators, falsifier, actuals)

    check(await walk(lambda cls: cls(), builtin, ["decide"], drive, attributes=("name", "reachable_verdicts")))


# ---- workflows: checkpoint stores and node executors ----------------------------------------------


class Step:
    """A node executor of the test's own: each node's output names it."""

    node_type = "step"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"v": node.name})


def workflow_result(result):
    return (str(result.status), result.output, result.nodes_executed, result.nodes_succeeded,
            result.error and result.error.message)


async def step_workflow(checkpoints=None, executor=None, nodes=None, middleware=None, input=None):
    engine = WorkflowEngine()
    engine.register_executor(Step())
    if executor is not None:
        engine.register_executor(executor)
    runtime = WorkflowRuntime(checkpoint_manager=checkpoints, engine=engine, middleware=middleware)
    nodes = nodes or [NodeDefinition("a", "step"), NodeDefinition("b", "step")]
    edges = [EdgeDefinition(a.name, b.name) for a, b in zip(nodes, nodes[1:])]
    await runtime.register_workflow(WorkflowDefinition("wf", "1.0", "", nodes, edges))
    result = await runtime.execute(WorkflowRequest("wf", input=input or {"name": "Ann"},
                                                   metadata={"workflow_id": "run-1"}))
    return workflow_result(result)


async def drive_checkpoints(store):
    seen = [await step_workflow(checkpoints=store)]
    latest = await store.load_latest("run-1")
    seen.append(latest and (latest["status"], sorted(latest["node_outputs"])))
    return seen


CHECKPOINT = ["save_checkpoint", "load_checkpoint", "load_latest", "delete_checkpoints"]


@walks(InMemoryCheckpointManager, SQLiteCheckpointManager)
@pytest.mark.parametrize("builtin", [
    InMemoryCheckpointManager,
    SQLiteCheckpointManager,
], ids=lambda c: c.__name__)
async def test_checkpoint_stores(builtin, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())

    def make(cls):
        return cls() if builtin is InMemoryCheckpointManager else cls(next(paths))

    check(await walk(make, builtin, CHECKPOINT, drive_checkpoints, base=WorkflowCheckpointInterface))


def drive_node(node_type, config):
    async def drive(executor):
        nodes = [NodeDefinition("a", "step"), NodeDefinition("n", node_type, dict(config))]
        return await step_workflow(executor=executor, nodes=nodes, input={"name": "Ann", "x": 3})

    return drive


@walks(DecisionNode, PromptNode)
@pytest.mark.parametrize("builtin, node_type, config", [
    (DecisionNode, "decision", {"condition": "x > 2"}),
    (PromptNode, "prompt", {"template": "Hello {name}"}),
], ids=["decision", "prompt"])
async def test_node_executors(builtin, node_type, config):
    check(await walk(lambda cls: cls(), builtin, ["execute", "validate"], drive_node(node_type, config),
                     base=WorkflowNodeInterface, attributes=("node_type",)))


class Services:
    """The collaborators of every node kind, fresh for one run: an agent, model and provider over the
    loopback chat model, a tool runtime with the calculator, a memory and a knowledge runtime, and the
    engine and registry the map and sub-workflow nodes run on."""

    def __init__(self, url, engine=None, routers=None):
        provider = chat_provider(url)
        tools = ToolRegistry()
        tools.register("calculator", CalculatorTool)
        tool_providers = ToolProviderRegistry()
        tool_providers.register(RegistryProvider(tools))
        models = ModelRuntime()
        models._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                     provider_model_id="m"))
        self.engine = engine if engine is not None else WorkflowEngine(edge_routers=routers)
        self.registry = InMemoryWorkflowRegistry()
        self.arguments = {
            AgentNode: {"agents": AgentRuntime(provider=provider)},
            ToolNode: {"tools": ToolRuntime(tool_providers)},
            MemoryNode: {"memory": memory_runtime(InMemoryBackend(), KeywordStrategy())},
            KnowledgeNode: {"knowledge": KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder())},
            ModelNode: {"provider": provider, "models": models},
            DecisionNode: {}, HumanApprovalNode: {},
            MapNode: {"engine": self.engine},
            SubworkflowNode: {"engine": self.engine, "registry": self.registry},
        }

    def executor(self, cls):
        return cls(**self.arguments[cls])


def steady(value):
    """An output without what differs from run to run (latencies, the ids a store makes)."""
    if isinstance(value, dict):
        return {k: steady(v) for k, v in value.items() if k not in ("latency_ms", "id")}
    if isinstance(value, list):
        return [steady(v) for v in value]
    return value


# One node of every kind in a chain, through each kind of edge; the last one waits for an approval.
SERVICE_NODES = [
    NodeDefinition("a", "step"),
    NodeDefinition("agent", "agent", {"input": "$input.q"}),
    NodeDefinition("tool", "tool", {"tool": "calculator", "arguments": {"expression": "6*7"}}),
    NodeDefinition("remember", "memory", {"operation": "store", "content": "$input.q", "tenant": "t1"}),
    NodeDefinition("recall", "memory", {"operation": "search", "query": "apt", "tenant": "t1"}),
    NodeDefinition("ingest", "knowledge", {"operation": "ingest", "documents": DOCS, "source_id": "s"}),
    NodeDefinition("search", "knowledge", {"operation": "search", "query": "apt mirror", "max_results": 2}),
    NodeDefinition("model", "model", {"prompt": "$input.q"}),
    NodeDefinition("decide", "decision", {"condition": "x > 2"}),
    NodeDefinition("map", "map", {"over": "$input.items", "body": {"node_type": "step"}}),
    NodeDefinition("sub", "subworkflow", {"workflow": "child"}),
    NodeDefinition("approve", "human_approval", {}),
    NodeDefinition("recover", "step"),
]
SERVICE_EDGES = ([EdgeDefinition("a", "agent"), EdgeDefinition("agent", "tool", "condition", "status == 'completed'"),
                  EdgeDefinition("tool", "recover", "failure")]
                 + [EdgeDefinition(x.name, y.name) for x, y in zip(SERVICE_NODES[2:-1], SERVICE_NODES[3:-1])])
NODE_KINDS = [AgentNode, ToolNode, MemoryNode, KnowledgeNode, ModelNode, DecisionNode, HumanApprovalNode, MapNode,
              SubworkflowNode]


async def service_run(services, engine, walked=None):
    """Runs the chain on `engine` (its executors registered, `walked` last, over its kind's built-in one)."""
    for executor in [Step()] + [services.executor(kind) for kind in NODE_KINDS] + [walked] * (walked is not None):
        engine.register_executor(executor)
    runtime = WorkflowRuntime(registry=services.registry, engine=engine)
    await runtime.register_workflow(WorkflowDefinition("child", "1.0", "", [NodeDefinition("c", "step")], []))
    await runtime.register_workflow(WorkflowDefinition("wf", "1.0", "", SERVICE_NODES, SERVICE_EDGES))
    result = await runtime.execute(WorkflowRequest("wf", input={"q": "apt mirror", "x": 3, "items": [1, 2]},
                                                   metadata={"workflow_id": "run-1"}))
    return (str(result.status), steady(result.output), result.nodes_executed, result.nodes_succeeded,
            result.error and result.error.message)


class PerRun(list):
    """What `make` built for each run, for the drive of that run (the walk calls one right after the other)."""

    def make(self, build):
        def made(cls):
            obj, services = build(cls)
            self.append(services)
            return obj

        return made


@walks(*NODE_KINDS)
@pytest.mark.parametrize("kind", NODE_KINDS, ids=lambda c: c.__name__)
async def test_node_executors_with_services(kind, chat_model):
    runs = PerRun()

    def build(cls):
        services = Services(chat_model)
        return cls(**services.arguments[kind]), services

    async def drive(executor):
        services = runs[-1]
        return await service_run(services, services.engine, executor)

    check(await walk(runs.make(build), kind, ["execute", "validate"], drive, base=WorkflowNodeInterface,
                     attributes=("node_type",)))


@walks(SuccessEdge, FailureEdge, ConditionEdge)
@pytest.mark.parametrize("kind", [SuccessEdge, FailureEdge, ConditionEdge], ids=lambda c: c.__name__)
async def test_edge_routers(kind, chat_model):
    async def drive(router):
        routers = {"success": SuccessEdge(), "failure": FailureEdge(), "condition": ConditionEdge()}
        routers[router.type] = router
        services = Services(chat_model, routers=routers)
        return await service_run(services, services.engine)

    check(await walk(lambda cls: cls(), kind, ["evaluate"], drive, base=WorkflowEdgeInterface, attributes=("type",)))


def model_runtime(cls):
    runtime = cls()
    runtime._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                  provider_model_id="m"))
    return runtime


@walks(ModelRuntime)
async def test_model_runtime(chat_model):
    async def drive(models):
        services = Services(chat_model)
        walked = ModelNode(provider=chat_provider(chat_model), models=models)
        return await service_run(services, services.engine, walked)

    check(await walk(model_runtime, ModelRuntime, ["execute", "stream", "batch", "list_models", "get_model_info",
                                                   "supports_streaming"], drive))


@walks(WorkflowEngine)
async def test_workflow_engine(chat_model):
    async def drive(engine):
        return await service_run(Services(chat_model, engine=engine), engine)

    # The runtime reads the engine's executors to add the map and sub-workflow ones it lacks.
    check(await walk(lambda cls: cls(), WorkflowEngine,
                     ["execute_workflow", "execute_node", "route_edge", "_run_node", "register_executor"], drive,
                     attributes=("_node_executors",)))


# ---- memory: backends, repositories and the PII detector ------------------------------------------

MEMORIES = ["quarterly budget review with the client", "budget for the travel and hiring plan",
            "design review of the release, mail ann@example.com", "weekly meeting about the roadmap"]


def memory(id, content, tenant="t1", user="u1"):
    when = dt.datetime(2026, 5, 1, 9, 0)
    return MemoryRecord(id=id, content=content, memory_type=MemoryType.FACT, tenant=tenant, version=1, metadata={},
                        created_at=when, updated_at=when, user_id=user)


def memory_runtime(backend, strategy, pii=None, read=None, graph=None):
    """The runtime an application composes over a backend (and a read repository, a PII detector, a graph)."""
    read = read or MemoryReadRepository(backend)
    graph = graph if graph is not None else MemoryGraph()
    registry = PipelineRegistry()
    store = StorePipeline(MemoryWriteRepository(backend), IntelligenceEngine(), pii=pii, graph=graph,
                          read_repo=MemoryReadRepository(backend))
    search = SearchPipeline(read, planner=MemoryRulePlanner(), strategy=strategy, graph=graph)
    for pipeline in (store, search):
        registry.register(pipeline.name, pipeline)
    return MemoryRuntime(registry, read)


async def store_and_search(runtime, context=None):
    context = context or TenantContext("t1", user_id="u1")
    seen = []
    for i, text in enumerate(MEMORIES):
        stored = await runtime.store(memory(f"m{i}", text), context)
        seen.append((stored.success, stored.error))
    for text in ("budget review", "release"):
        found = await runtime.search(MemorySearchQuery(text=text), context)
        seen.append((found.success, found.error, found.success and [r.id for r in found.data.items]))
    seen.append([(r.id, r.content) for r in [await runtime.get(f"m{i}", "t1") for i in range(len(MEMORIES))] if r])
    return seen


async def drive_backend(backend):
    seen = await store_and_search(memory_runtime(backend, KeywordStrategy()))
    seen += await store_and_search(memory_runtime(backend, HybridStrategy(Embedder())))
    return seen


async def drive_container_backend(backend):
    container = Container()
    container.use_memory_backend(backend)
    container.config.from_dict({"memory": {"options": {"strategy": "keyword"}}})
    return await store_and_search(container.memory.runtime())


async def drive_read_repository(read, backends):
    return await store_and_search(memory_runtime(backends[-1], KeywordStrategy(), read=read))


def read_repository(cls, backends):
    backends.append(InMemoryBackend())
    return cls(backends[-1])


async def drive_pii(detector):
    seen = await store_and_search(memory_runtime(InMemoryBackend(), KeywordStrategy(), pii=detector))
    masked = mask_record_text(memory("p", "call +62 812 3456 7890 or mail ann@example.com"), detector)
    seen.append(masked.content)
    return seen


BACKEND = ["put", "get", "get_batch", "delete", "query", "count", "entries", "delete_expired", "clear"]
FEEDBACK = ["put_feedback", "list_feedback", "put_scoring_policy", "get_scoring_policy"]
CAPABILITIES = ("supports_vector_search", "supports_feedback_persistence", "supports_policy_persistence",
                "supports_ordered_query")
READ_REPOSITORY = ["get", "get_batch", "count", "find_all", "find_ordered_window", "find", "search_semantic"]


@walks(InMemoryBackend, SQLiteBackend, PIIDetector)
@pytest.mark.parametrize("make, builtin, methods, base, drive", [
    pytest.param(lambda cls, where: cls(), InMemoryBackend, BACKEND + FEEDBACK, MemoryBackend, drive_backend,
                 id="backend-memory"),
    pytest.param(lambda cls, where: cls(where()), SQLiteBackend, BACKEND + FEEDBACK + ["search"], MemoryBackend,
                 drive_backend, id="backend-sqlite"),
    pytest.param(lambda cls, where: cls(where()), SQLiteBackend, BACKEND + FEEDBACK + ["search"], MemoryBackend,
                 drive_container_backend, id="backend-sqlite-container"),
    pytest.param(lambda cls, where: cls(), PIIDetector, ["detect", "mask", "has_pii"], object, drive_pii,
                 id="pii-detector"),
])
async def test_memory(make, builtin, methods, base, drive, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())
    attributes = CAPABILITIES if base is MemoryBackend else ()
    check(await walk(lambda cls: make(cls, lambda: next(paths)), builtin, methods, drive, base=base,
                     attributes=attributes, helpers=container_helpers(drive)))


def container_helpers(drive):
    # The container takes a memory store only as a MemoryBackend: a duck-typed one is registered as one.
    return (MemoryBackend,) if drive is drive_container_backend else ()


class Made(list):
    """Every store a row made, to close at the end."""

    def make(self, build):
        def made(cls):
            self.append(build(cls))
            return self[-1]

        return made

    async def close(self):
        for store in self:
            if hasattr(store, "close"):
                await store.close()


@pytest.fixture
async def made():
    stores = Made()
    yield stores
    await stores.close()


# PostgreSQL and Redis as private servers on loopback, Qdrant as a stand-in of its REST interface.
SERVER_BACKENDS = [
    pytest.param(lambda url, cls: cls(url(), enable_pgvector=True, vector_size=8), PostgresBackend,
                 BACKEND + FEEDBACK + ["search"], "postgres", id="backend-postgres"),
    pytest.param(lambda url, cls: cls(url(), prefix=f"w{next(_serial)}:"), RedisBackend, BACKEND, "redis",
                 id="backend-redis"),
    pytest.param(lambda url, cls: cls(url(), collection=f"w{next(_serial)}", vector_size=8), QdrantBackend,
                 BACKEND + ["search"], "qdrant", id="backend-qdrant"),
]


@pytest.fixture
def server_url(request):
    """A fresh place on the row's server for each run: a new schema, a key prefix, a collection."""
    kind = request.param
    if kind == "postgres":
        server = request.getfixturevalue("postgres_server")
        return lambda: server.dsn(server.new_schema())
    if kind == "redis":
        url = request.getfixturevalue("redis_server").url
        return lambda: url
    standin = QdrantStandIn()
    request.addfinalizer(standin.server.close)
    return lambda: standin.url


@walks(*row_classes(SERVER_BACKENDS))
@pytest.mark.parametrize("make, builtin, methods, server_url", SERVER_BACKENDS, indirect=["server_url"])
@pytest.mark.parametrize("drive", [drive_backend, drive_container_backend], ids=["runtime", "container"])
async def test_memory_backends_on_servers(make, builtin, methods, server_url, drive, made):
    check(await walk(made.make(functools.partial(make, server_url)), builtin, methods, drive, base=MemoryBackend,
                     attributes=CAPABILITIES, helpers=container_helpers(drive)))


GRAPH_OPERATIONS = ["create", "rehydrate", "ensure_rehydrated", "store_record_relationships", "traverse",
                    "get_relationships", "delete_relationship", "find_related", "detect_contradictions"]


@walks(MemoryGraph)
async def test_memory_graph():
    async def drive(graph):
        seen = await store_and_search(memory_runtime(InMemoryBackend(), KeywordStrategy(), graph=graph))
        return seen + [(graph.node_count, graph.edge_count)]

    check(await walk(lambda cls: cls(), MemoryGraph, GRAPH_OPERATIONS, drive, attributes=("node_count", "edge_count")))


@walks(MemoryReadRepository)
async def test_memory_read_repository():
    backends = []  # the backend each run's repository reads, for that run's store pipeline
    check(await walk(functools.partial(read_repository, backends=backends), MemoryReadRepository, READ_REPOSITORY,
                     functools.partial(drive_read_repository, backends=backends)))


# ---- rerankers of RAG and memory, and the ingest pipeline's chunkers ------------------------------


def rag_candidates():
    texts = ["Apt keeps package lists", "Debian release names", "a mirror close to you", "apt update first"]
    return {"knowledge": [RagCandidate(t, 1.0 / (i + 1), "knowledge", f"k{i}") for i, t in enumerate(texts)],
            "memory": [RagCandidate(t, 0.5 / (i + 1), "memory", f"m{i}") for i, t in enumerate(reversed(texts))]}


async def drive_rag_reranker(reranker):
    pipeline = PostRetrievalPipeline(reranker=reranker)
    seen = []
    for query in ("apt package", "debian mirror"):
        found = await pipeline.process(rag_candidates(), top_k=3, query=query)
        seen.append([(c.document_id, round(c.score, 9)) for c in found])
    return seen


async def drive_memory_reranker(reranker):
    backend = InMemoryBackend()
    read = MemoryReadRepository(backend)
    runtime = memory_runtime(backend, KeywordStrategy(), read=read)
    runtime._registry.register(MemoryOperation.SEARCH, SearchPipeline(read, planner=MemoryRulePlanner(),
                                                                      strategy=KeywordStrategy(), reranker=reranker))
    return await store_and_search(runtime)


@walks(RagKeywordReranker, RagRRFReranker, RagCrossEncoderReranker, MemoryKeywordReranker,
       MemoryCrossEncoderReranker, EmbeddingReranker, LLMReranker)
@pytest.mark.parametrize("make, builtin, base, drive", [
    pytest.param(lambda cls, url: cls(), RagKeywordReranker, RagReranker, drive_rag_reranker, id="rag-keyword"),
    pytest.param(lambda cls, url: cls(), RagRRFReranker, RagReranker, drive_rag_reranker, id="rag-rrf"),
    pytest.param(lambda cls, url: cls(model=CrossModel()), RagCrossEncoderReranker, RagReranker, drive_rag_reranker,
                 id="rag-cross-encoder"),
    pytest.param(lambda cls, url: cls(), MemoryKeywordReranker, MemoryReranker, drive_memory_reranker,
                 id="memory-keyword"),
    pytest.param(lambda cls, url: cls(), MemoryCrossEncoderReranker, MemoryReranker, drive_memory_reranker,
                 id="memory-cross-encoder"),
    pytest.param(lambda cls, url: cls(Embedder()), EmbeddingReranker, MemoryReranker, drive_memory_reranker,
                 id="memory-embedding"),
    pytest.param(lambda cls, url: cls(chat_provider(url)), LLMReranker, MemoryReranker, drive_memory_reranker,
                 id="memory-llm"),
])
async def test_rerankers(make, builtin, base, drive, chat_model):
    check(await walk(functools.partial(make, url=chat_model), builtin, ["rerank"], drive, base=base))


def drive_post_part(keyword):
    async def drive(part):
        pipeline = PostRetrievalPipeline(**{keyword: part}, reranker=RagKeywordReranker())
        seen = []
        for query, top_k in (("apt package", 3), ("debian mirror", 10)):
            found = await pipeline.process(rag_candidates(), top_k=top_k, query=query)
            seen.append([(c.document_id, round(c.score, 9)) for c in found])
        return seen

    return drive


@walks(RagDeduplicator, RagScoreNormalizer, RagCompressor)
@pytest.mark.parametrize("builtin, method, keyword", [
    (RagDeduplicator, "deduplicate", "deduplicator"),
    (RagScoreNormalizer, "normalize", "normalizer"),
    (RagCompressor, "compress", "compressor"),
], ids=["deduplicator", "normalizer", "compressor"])
async def test_rag_post_parts(builtin, method, keyword):
    check(await walk(lambda cls: cls(), builtin, [method], drive_post_part(keyword)))


async def drive_memory_embedder(embedder):
    return await store_and_search(memory_runtime(InMemoryBackend(), HybridStrategy(embedder)))


class SentenceModel:
    """A local sentence model: letter counts."""

    def encode(self, texts):
        return letters(texts) if isinstance(texts, str) else [letters(t) for t in texts]

    def get_sentence_embedding_dimension(self):
        return 8


OPENAI_EMBEDDING = (lambda cls: cls(embed_fn=letters_fn), OpenAIEmbedding)
SENTENCE_MODEL = (lambda cls: cls(model=SentenceModel()), SentenceTransformerEmbedding)


# The memory paths do not embed with a TF-IDF embedder that was never fitted.
@walks(OpenAIEmbedding, SentenceTransformerEmbedding, TFIDFEmbedding)
@pytest.mark.parametrize("make, builtin, drive", [
    pytest.param(*OPENAI_EMBEDDING, drive_embedder, id="openai-knowledge"),
    pytest.param(*OPENAI_EMBEDDING, drive_memory_embedder, id="openai-memory"),
    pytest.param(*SENTENCE_MODEL, drive_embedder, id="sentence-transformer-knowledge"),
    pytest.param(*SENTENCE_MODEL, drive_memory_embedder, id="sentence-transformer-memory"),
    pytest.param(lambda cls: cls(dimensions=16), TFIDFEmbedding, drive_embedder, id="tfidf-knowledge"),
])
async def test_embedders(make, builtin, drive):
    check(await walk(make, builtin, ["embed", "batch"], drive, base=EmbeddingProvider,
                     attributes=("dimensions", "needs_corpus_fit", "is_fitted")))


CHUNKING = ["_chunk", "_semantic_chunk", "_recursive_split", "_markdown_header_split", "_semantic_split",
            "_apply_overlap"]
MARKDOWN = ("# Mirrors\n\nApt keeps package lists. Run apt update first. Then upgrade.\n\n## Debian\n\n"
            "Debian releases are named after Toy Story characters. Every release has a name.")


@walks(IngestPipeline)
@pytest.mark.parametrize("strategy, operations", [
    ("fixed_size", {"_chunk"}),
    ("recursive", {"_chunk", "_recursive_split", "_apply_overlap"}),
    ("markdown_header", {"_chunk", "_markdown_header_split", "_apply_overlap"}),
    ("semantic", {"_semantic_chunk", "_semantic_split", "_apply_overlap"}),
])
async def test_chunkers_of_the_ingest_pipeline(strategy, operations):
    """The chunkers are the ingest pipeline's own operations: a subclass that overrides them is the one
    that chunks (there is no collaborator to stand in for them)."""

    async def chunks_by(pipeline_class):
        runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder())
        enrichment = runtime._pipeline_registry.get(KnowledgeOperation.INGEST)._enrichment
        pipeline = pipeline_class(runtime._storage_registry, enrichment, embedder=Embedder())
        runtime._pipeline_registry.register(KnowledgeOperation.INGEST, pipeline)
        request = KnowledgeIngestRequest(documents=[{"id": "d", "content": MARKDOWN}], source_id="s",
                                         chunk_strategy=strategy, chunk_size=60, chunk_overlap=8)
        result = await runtime.ingest(request)
        stored = await runtime._storage_registry.get("content").all()
        return result.status, result.chunks_created, sorted((c.id, c.content) for c in stored)

    calls = Calls()
    assert await chunks_by(recording_subclass(IngestPipeline, CHUNKING, calls)) == await chunks_by(IngestPipeline)
    assert operations <= set(calls.names), calls


async def drive_tool_provider(provider):
    registry = ToolProviderRegistry()
    registry.register(provider)
    runtime = ToolRuntime(registry)
    seen = []
    for expression in ("6*7", "17*3"):
        result = await runtime.execute(ToolCall("c", "calculator", {"expression": expression}), None)
        seen.append((result.success, result.output, result.provider, result.error_code))
    seen.append([d.name for d in await runtime.list_tools()])
    seen.append((await runtime.describe("calculator")).name)
    return seen


def registry_provider(cls):
    tools = ToolRegistry()
    tools.register("calculator", CalculatorTool)
    return cls(tools)


TOOL_PROVIDER = ["has_tool", "describe", "list_tools", "execute", "health_check"]


@walks(RegistryProvider)
async def test_tool_providers():
    check(await walk(registry_provider, RegistryProvider, TOOL_PROVIDER, drive_tool_provider, base=ToolProvider,
                     attributes=("name", "priority")))


EDGE_SERVER = pathlib.Path(__file__).resolve().parent / "mcp" / "servers" / "edge_server.mjs"


async def drive_mcp_tool_provider(provider):
    await provider.refresh()
    registry = ToolProviderRegistry()
    registry.register(provider)
    runtime = ToolRuntime(registry)
    seen = []
    for message in ("hello", "again"):
        result = await runtime.execute(ToolCall("c", "fs:echo", {"message": message}), None)
        seen.append((result.success, result.output, result.provider, result.error_code))
    seen.append([d.name for d in await runtime.list_tools()])
    seen.append((await runtime.describe("fs:echo")).name)
    return seen


@walks(MCPToolProvider)
@pytest.mark.skipif(shutil.which("node") is None, reason="the MCP edge server runs on node")
async def test_mcp_tool_provider():
    session = MCPSession(StdioTransport([shutil.which("node"), str(EDGE_SERVER), "stdio"]), timeout=10.0)
    await session.initialize()
    try:
        check(await walk(lambda cls: cls(session, name="edge", prefix="fs"), MCPToolProvider,
                         TOOL_PROVIDER + ["refresh"], drive_mcp_tool_provider, base=ToolProvider,
                         attributes=("name", "priority")))
    finally:
        await session.close()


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


@walks(SourceSelector, ChunkDeduplicator, CitationGeneratorImpl, ContextPackagerImpl)
@pytest.mark.parametrize("make, builtin, methods, keyword, attributes", [
    (lambda cls: cls(max_per_source=2), SourceSelector, ["select"], "source_selector", ()),
    (lambda cls: cls(), ChunkDeduplicator, ["deduplicate"], "deduplicator", ()),
    (lambda cls: cls(), CitationGeneratorImpl, ["generate"], "citation_generator", ("name",)),
    (lambda cls: cls(), ContextPackagerImpl, ["package", "estimate_tokens"], "packager", ("name",)),
], ids=["source-selector", "deduplicator", "citation-generator", "packager"])
async def test_knowledge_search_parts(make, builtin, methods, keyword, attributes):
    check(await walk(make, builtin, methods, drive_search_part(keyword), attributes=attributes))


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
