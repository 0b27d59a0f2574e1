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
import inspect
import itertools
import json
import pathlib
import re
import shutil
import sys
from http.server import BaseHTTPRequestHandler

import pytest

_servers = pathlib.Path(__file__).resolve().parent / "memory" / "backend"
if str(_servers) not in sys.path:
    sys.path.insert(0, str(_servers))

from qdrant_standin import QdrantStandIn
from rag_stand_ins import ScriptedPlanning
from servers import postgres_server, redis_server  # noqa: F401  (private servers, one per test process)
from subclass_walk import FORMS, Calls, Raised, recording_subclass, verdict, walks
from subclass_walk import walk as walk_forms
from vendor_chat_model import VendorChatModel, letters

from quarlo.core.container import Container
from quarlo.core.types import Message, ToolCall
from quarlo.embedding.base import EmbeddingProvider
from quarlo.embedding.gemini import GeminiEmbedding
from quarlo.embedding.openai import OpenAIEmbedding
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding
from quarlo.embedding.tfidf import TFIDFEmbedding
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.registry import CircuitBreakerRegistry
from quarlo.foundation.cache.provider import CacheProvider
from quarlo.interfaces.rag.adapter import RetrievalCandidate as RagCandidate
from quarlo.interfaces.rag.adapter import RetrievalProvider
from quarlo.interfaces.rag.adapters.knowledge import KnowledgeRetrieverAdapter
from quarlo.interfaces.rag.adapters.memory import MemoryRetrieverAdapter
from quarlo.interfaces.rag.adapters.web import ScrapingRetrieverAdapter, WebRetrieverAdapter
from quarlo.interfaces.rag.registry import RetrievalRegistry
from quarlo.interfaces.rag.reranker import Reranker as RagReranker
from quarlo.interfaces.rag.rerankers.cross_encoder import CrossEncoderReranker as RagCrossEncoderReranker
from quarlo.interfaces.rag.rerankers.keyword import KeywordReranker as RagKeywordReranker
from quarlo.interfaces.rag.rerankers.rrf import RRFReranker as RagRRFReranker
from quarlo.infrastructure.web import ssrf
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.fetcher import WebFetcher
from quarlo.interfaces.ai.mcp import MCPServer
from quarlo.mcp.protocol import MCPClient, MCPTransport
from quarlo.mcp.provider import MCPToolProvider as OlderMCPToolProvider
from quarlo.mcp.stdio import StdioTransport as MCPStdioTransport
from quarlo.memory.backend import InMemoryBackend, MemoryBackend
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.backend.redis import RedisBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.compressor import (CompressionStrategy, ContextCompressor, DeduplicateStrategy, HybridCompression,
                                     PriorityStrategy, TruncateStrategy)
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pii import PIIDetector, mask_record_text
from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineRegistry
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.pipeline.delete import DeletePipeline
from quarlo.memory.pipeline.feedback import FeedbackPipeline
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline
from quarlo.memory.pipeline.navigate import NavigatePipeline
from quarlo.memory.pipeline.restore import RestorePipeline
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pipeline.update import UpdatePipeline
from quarlo.memory.plan import StrategyType
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.repository import MemoryRepository
from quarlo.memory.retriever import MemoryRetriever
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker as MemoryCrossEncoderReranker
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.reranker.keyword import KeywordReranker as MemoryKeywordReranker
from quarlo.memory.reranker.llm import LLMReranker
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.tenant import MemoryAccessPolicy, TenantContext
from quarlo.memory.types import MemoryType
from quarlo.middleware.base import Middleware
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.observability.middleware.observability import ObservabilityMiddleware
from quarlo.providers.base import LLMProvider
from quarlo.providers.anthropic import AnthropicProvider
from quarlo.providers.gemini import GeminiProvider
from quarlo.providers.openai_compat import OllamaProvider, OpenAICompatibleProvider, OpenRouterProvider
from quarlo.providers.resilience import CachingProvider, FallbackProvider, RateLimitedProvider
from quarlo.rag.agentic import AgenticRetrieval
from quarlo.rag.cache import RAGCacheIntegration
from quarlo.rag.expansion import HyDEExpander, MultiQueryExpander, QueryExpander, StepBackExpander
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.global_search import GlobalSearchEngine
from quarlo.rag.orchestrator import RAGOrchestrator
from quarlo.rag.post import Compressor as RagCompressor
from quarlo.rag.post import Deduplicator as RagDeduplicator
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.rag.relevance import LLMRelevanceGrader, RelevanceGrader
from quarlo.rag.post import ScoreNormalizer as RagScoreNormalizer
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.agent.conversation import InMemoryConversationManager
from quarlo.runtime.agent.interfaces import AgentLoop, ConversationManager, SwarmCoordinator
from quarlo.runtime.agent.loops.calling.tool import ToolCallingLoop
from quarlo.runtime.agent.loops.chat import ChatLoop
from quarlo.runtime.agent.loops.react import ReActLoop
from quarlo.runtime.agent.loops.swarm import SwarmLoop
from quarlo.runtime.evaluation import (
    EvaluationRequest,
    EvaluationRuntime,
    ExecutionResult,
    InMemoryEvaluatorRegistry,
)
from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager
from quarlo.runtime.evaluation.registry.evaluation_registry import InMemoryEvaluationRegistry
from quarlo.runtime.evaluation.registry.strategy_registry import InMemoryStrategyRegistry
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
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest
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
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.planning.query.rules import RuleQueryPlanner
from quarlo.runtime.prompt import PromptRuntime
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
from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan
from quarlo.runtime.prediction.comparators import (
    ComparatorRegistry,
    ExactComparator,
    NumericComparator,
    SetOverlapComparator,
    builtin_comparators,
)
from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
from quarlo.runtime.prediction.lesson import (ContradictionChecker, LessonCandidate, LessonGate, LessonSink,
                                              LessonSubject)
from quarlo.runtime.prediction import ContradictionEvidence, ContradictionVerdict, PredictionErrorKind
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
from quarlo.runtime.workflow.interfaces import (WorkflowCheckpointInterface, WorkflowEdgeInterface, WorkflowNodeInterface,
                                                WorkflowRegistryInterface)
from quarlo.runtime.workflow.nodes import AgentNode, HumanApprovalNode, KnowledgeNode, MemoryNode, ModelNode, ToolNode
from quarlo.runtime.workflow.nodes.decision import DecisionNode
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.prompt import PromptNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine
from quarlo.swarm.coordinator import SwarmCoordinatorImpl
from quarlo.tools import ToolProviderRegistry, ToolRuntime, tool
from quarlo.tools.base import Tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.builtin.current_time import CurrentTimeTool
from quarlo.tools.builtin.http_request import HttpRequestTool
from quarlo.tools.builtin.web_search import WebSearchTool
from quarlo.tools.decorator import FunctionTool
from quarlo.tools.mcp import MCPSession, MCPToolProvider, StdioTransport
from quarlo.tools.mcp.tool import MCPTool
from quarlo.tools.providers import RegistryProvider, ToolProvider
from quarlo.tools.permissions import PermissionChecker
from quarlo.tools.registry import ToolRegistry
from quarlo.tools.selection import ProviderBackedTool
from quarlo.tools.validators import SchemaValidator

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


def knowledge_stores(registry_cls=StorageRegistry, **given):
    stores = {"metadata": InMemoryMetadataStore(), "content": InMemoryContentStore(),
              "vector": InMemoryVectorStore(), "binary": InMemoryBinaryStore()}
    stores.update(given)
    registry = registry_cls()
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


def drive_evaluation_part(keyword):
    async def drive(part):
        runtime = EvaluationRuntime(**{keyword: part})
        seen = []
        for execution, kind in (("e1", "response"), ("e1", "goal"), ("e2", "plan")):
            result = await runtime.evaluate(EvaluationRequest(execution_id=execution, execution_result=EVALUATED,
                                                              evaluation_type=kind, metadata=JUDGED))
            seen.append((str(result.status), dict(result.scores), result.overall_score))
            seen.append(runtime.get_evaluation(result.evaluation_id) is not None)
        seen.append([(r.execution_id, str(r.evaluation_type)) for r in runtime.list_evaluations()])
        seen.append([str(r.evaluation_type) for r in runtime.list_evaluations("e1", "goal")])
        return seen

    return drive


REGISTRY = ["register", "get", "list_names", "has", "all"]


@walks(InMemoryEvaluationRegistry, InMemoryStrategyRegistry, InMemoryEvaluatorRegistry,
       InMemoryEvaluationHistoryManager, InMemoryEvaluationPolicyManager)
@pytest.mark.parametrize("builtin, keyword, methods", [
    (InMemoryEvaluationRegistry, "evaluation_registry", REGISTRY + ["remove", "count"]),
    (InMemoryStrategyRegistry, "strategy_registry", REGISTRY),
    (InMemoryEvaluatorRegistry, "evaluator_registry", REGISTRY),
    (InMemoryEvaluationHistoryManager, "history_manager", ["store", "get", "list_by_execution", "clear"]),
    (InMemoryEvaluationPolicyManager, "policy_manager", ["get_policies", "update_policies", "should_evaluate",
                                                         "record_evaluation", "get_evaluation_count", "reset"]),
], ids=lambda v: v if isinstance(v, str) else "")
async def test_evaluation_registries_and_managers(builtin, keyword, methods):
    check(await walk(lambda cls: cls(), builtin, methods, drive_evaluation_part(keyword)))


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


@walks(ComparatorRegistry)
async def test_comparator_registry():
    def make(cls):
        registry = cls()
        for kind in (ExactComparator, NumericComparator, SetOverlapComparator):
            registry.register(kind())
        return registry

    async def drive(registry):
        return await drive_prediction_store(InMemoryPredictionStore(), registry)

    check(await walk(make, ComparatorRegistry, ["register", "resolve", "names"], drive))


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


class GeminiEmbeddings(VendorChatModel):
    """The loopback model with Gemini's embedding paths: a text embeds as its letter counts."""

    def do_POST(self):
        path = self.path.split("?")[0]
        if not path.endswith((":embedContent", ":batchEmbedContents")):
            return super().do_POST()
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if path.endswith(":embedContent"):
            return self.json({"embedding": {"values": letters(body["content"]["parts"][0]["text"])}})
        return self.json({"embeddings": [{"values": letters(r["content"]["parts"][0]["text"])}
                                         for r in body["requests"]]})


@walks(GeminiEmbedding)
@pytest.mark.parametrize("drive", [drive_embedder, drive_memory_embedder], ids=["knowledge", "memory"])
async def test_gemini_embedding(drive, loopback_server):
    url = loopback_server(GeminiEmbeddings).url("/v1")
    check(await walk(lambda cls: gemini_at(cls, url), GeminiEmbedding, ["embed", "batch"], drive,
                     base=EmbeddingProvider, attributes=("dimensions", "needs_corpus_fit", "is_fitted")))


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


class Caller:
    """The context of a tool call: the caller's permissions."""

    def __init__(self, *permissions):
        self.user_permissions = list(permissions)


async def tool_runtime_turns(runtime):
    seen = []
    for arguments, context in (({"expression": "6*7"}, Caller("*")), ({"expression": "6*"}, None),
                               ({"expr": 3}, Caller()), ({"expression": "17*3"}, Caller("calculator:run"))):
        try:
            result = await runtime.execute(ToolCall("c", "calculator", arguments), context)
            seen.append((result.success, result.output, result.provider, result.error_code))
        except Exception as e:  # a call that cannot start is refused
            seen.append((type(e).__name__, str(e)))
    seen.append([d.name for d in await runtime.list_tools()])
    seen.append((await runtime.describe("calculator")).name)
    return seen


def calculator_tools(cls=ToolRegistry):
    tools = cls()
    tools.register("calculator", CalculatorTool)
    return tools


def calculator_providers(cls=ToolProviderRegistry, tools=None):
    providers = cls()
    providers.register(RegistryProvider(tools or calculator_tools()))
    return providers


TOOL_RUNTIME_PARTS = [
    pytest.param(calculator_providers, ToolProviderRegistry,
                 ["register", "unregister", "get", "list_providers", "list_by_priority"],
                 lambda registry: ToolRuntime(registry), id="provider-registry"),
    pytest.param(calculator_tools, ToolRegistry,
                 ["has", "get", "list", "register", "register_descriptor", "get_descriptor", "list_by_category",
                  "list_by_provider", "disable", "enable", "is_enabled", "search", "list_tools"],
                 lambda tools: ToolRuntime(calculator_providers(tools=tools)), id="tool-registry"),
    pytest.param(lambda cls: cls(), PermissionChecker, ["check"],
                 lambda checker: ToolRuntime(calculator_providers(), permission_checker=checker), id="permissions"),
    pytest.param(lambda cls: cls(), SchemaValidator, ["validate"],
                 lambda validator: ToolRuntime(calculator_providers(), validators=[validator]), id="schema-validator"),
]


@walks(ProviderBackedTool)
async def test_provider_backed_tool(chat_model):
    runtime = ToolRuntime(calculator_providers())
    descriptor = await runtime.describe("calculator")
    check(await walk(lambda cls: cls(runtime, descriptor), ProviderBackedTool, TOOL,
                     functools.partial(drive_tool, url=chat_model), base=Tool, attributes=TOOL_ATTRIBUTES))


@walks(*row_classes(TOOL_RUNTIME_PARTS))
@pytest.mark.parametrize("make, builtin, methods, runtime_over", TOOL_RUNTIME_PARTS)
async def test_tool_runtime_parts(make, builtin, methods, runtime_over, clock):
    clock.auto_advance()
    async def drive(part):
        return await tool_runtime_turns(runtime_over(part))

    check(await walk(make, builtin, methods, drive))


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


# ---- the memory search's compressors --------------------------------------------------------------


class BudgetPlanner:
    """The rule planner with a token budget small enough that the search's compress step cuts."""

    def plan(self, question, context=None):
        return MemoryRulePlanner().plan(question, {**(context or {}), "budget": 18})


def compressing_runtime(compressor):
    backend = InMemoryBackend()
    read = MemoryReadRepository(backend)
    runtime = memory_runtime(backend, KeywordStrategy(), read=read)
    search = SearchPipeline(read, planner=BudgetPlanner(), strategy=KeywordStrategy(), compressor=compressor)
    runtime._registry.register(MemoryOperation.SEARCH, search)
    return runtime


async def drive_compressor(compressor):
    runtime = compressing_runtime(compressor)
    seen = await store_and_search(runtime)
    found = await runtime.search(MemorySearchQuery(text="budget"), TenantContext("t1", user_id="u1"))
    return seen + [(found.success, found.error, found.success and [r.id for r in found.data.items])]


async def drive_compression_strategy(strategy):
    return await drive_compressor(ContextCompressor(strategy))


@walks(ContextCompressor, TruncateStrategy, DeduplicateStrategy, PriorityStrategy, HybridCompression)
@pytest.mark.parametrize("builtin, drive", [
    (ContextCompressor, drive_compressor),
    (TruncateStrategy, drive_compression_strategy),
    (DeduplicateStrategy, drive_compression_strategy),
    (PriorityStrategy, drive_compression_strategy),
    (HybridCompression, drive_compression_strategy),
], ids=lambda v: v.__name__ if isinstance(v, type) else "")
async def test_memory_compressors(builtin, drive):
    base = object if builtin is ContextCompressor else CompressionStrategy
    check(await walk(lambda cls: cls(), builtin, ["compress"], drive, base=base))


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


# ---- the RAG orchestrator's retrieval adapters -----------------------------------------------------


class MemoryService:
    """A memory service by the shape the memory adapter reads: `search` gives hits with key and metadata."""

    async def search(self, *, query, limit, tenant=None):
        words = set(query.lower().split())
        hits = [Hit(f"m{i}", text, len(words & set(text.split())) / 4) for i, text in enumerate(MEMORIES)]
        return sorted((h for h in hits if h.score), key=lambda h: -h.score)[:limit]


class Hit:
    def __init__(self, key, content, score):
        self.key, self.content, self.score, self.metadata = key, content, score, {"key": key}


class WebBackend:
    """A search and scraping backend: the walk's documents as pages."""

    async def search(self, query, max_results, filters=None):
        words = set(query.lower().split())
        pages = [{"text": d["content"], "url": f"https://docs/{d['id']}", "title": d["id"],
                  "score": len(words & set(d["content"].lower().split()))} for d in DOCS]
        return sorted((p for p in pages if p["score"]), key=lambda p: -p["score"])[:max_results]

    async def scrape(self, *, url):
        doc = next((d for d in DOCS if url.endswith(d["id"])), None)
        return doc and {"content": doc["content"], "title": doc["id"], "url": url}


async def knowledge_engine():
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder())
    await runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s", chunk_size=60, chunk_overlap=0,
                                                tenant="t1"))
    return runtime


async def drive_rag_adapter(adapter, url, queries):
    model = model_runtime(ModelRuntime)
    orchestrator = RAGOrchestrator(ScriptedPlanning([adapter.provider_id]), RetrievalRegistry(),
                                   PostRetrievalPipeline(), PromptRuntime(), model, chat_provider(url))
    orchestrator._registry.register(adapter)
    seen = []
    for query in queries:
        found = await orchestrator.retrieve(query, top_k=3, tenant="t1")
        seen.append([(c.source_id, c.document_id, c.content, round(c.score, 9)) for c in found])
        answer = await orchestrator.query(query, top_k=3, tenant="t1")
        seen.append((answer.answer, [c.document_id for c in answer.sources]))
    return seen


RAG_QUERIES = ("apt package mirror", "Debian release names")
RAG_ADAPTERS = [
    pytest.param("knowledge", KnowledgeRetrieverAdapter, RAG_QUERIES, id="knowledge"),
    pytest.param(MemoryService, MemoryRetrieverAdapter, ("budget review", "release design"), id="memory"),
    pytest.param(WebBackend, WebRetrieverAdapter, RAG_QUERIES, id="web"),
    pytest.param(WebBackend, ScrapingRetrieverAdapter, ("https://docs/d1", "https://docs/d3"), id="scraping"),
]


@walks(*row_classes(RAG_ADAPTERS))
@pytest.mark.parametrize("collaborator, builtin, queries", RAG_ADAPTERS)
async def test_rag_retrieval_adapters(collaborator, builtin, queries, chat_model):
    backend = await knowledge_engine() if collaborator == "knowledge" else collaborator()
    check(await walk(lambda cls: cls(backend), builtin, ["retrieve"],
                     functools.partial(drive_rag_adapter, url=chat_model, queries=queries), base=RetrievalProvider,
                     attributes=("provider_id",)))


# ---- the agent loops, the conversation manager and the agent runtime ------------------------------


def drive_agent_loop(url):
    async def drive(loop):
        runtime = AgentRuntime(provider=chat_provider(url), tools=[multiply, add])
        runtime._loops[loop.name] = loop  # the runtime's loop table: a user's loop in place of its own
        seen = []
        for question, conversation in (("What are 6*7 and 0.5+0.25?", "u1"), ("And 2*3?", "u1")):
            result = await runtime.execute(AgentRequest(loop.name, question, conversation_id=conversation))
            seen.append((str(result.status), result.output, [(c.name, c.result, c.success) for c in result.calls]))
        chunks = [c.delta async for c in runtime.stream(AgentRequest(loop.name, "Thanks! 6*7?", conversation_id="u2"))]
        return seen + [chunks]

    return drive


AGENT_LOOPS = [
    pytest.param(lambda cls, url: cls(provider=chat_provider(url)), ChatLoop, id="chat"),
    pytest.param(lambda cls, url: cls(provider=chat_provider(url), tools=[multiply, add]), ReActLoop, id="react"),
    pytest.param(lambda cls, url: cls(provider=chat_provider(url), tools=[multiply, add]), ToolCallingLoop, id="tool"),
]


@walks(*row_classes(AGENT_LOOPS))
@pytest.mark.parametrize("make, builtin", AGENT_LOOPS)
async def test_agent_loops(make, builtin, chat_model):
    check(await walk(functools.partial(make, url=chat_model), builtin, ["execute", "stream"],
                     drive_agent_loop(chat_model), base=AgentLoop, attributes=("name",)))


@walks(InMemoryConversationManager)
async def test_conversation_manager(chat_model):
    async def drive(conversation):
        runtime = AgentRuntime(provider=chat_provider(chat_model), tools=[multiply, add], conversation=conversation)
        seen = []
        for loop in ("tool", "chat", "react", "chat"):
            result = await runtime.execute(AgentRequest(loop, "What are 6*7 and 0.5+0.25?", conversation_id="u1"))
            seen.append((loop, str(result.status), result.output))
        seen.append([c.delta async for c in runtime.stream(AgentRequest("chat", "Thanks!", conversation_id="u1"))])
        return seen + [await conversation.get_history("u1")]

    check(await walk(lambda cls: cls(), InMemoryConversationManager, ["get_history", "add_message", "reset"], drive,
                     base=ConversationManager))


@walks(AgentRuntime)
async def test_agent_runtime(chat_model):
    async def drive(agents):
        services = Services(chat_model)
        return await service_run(services, services.engine, AgentNode(agents=agents))

    check(await walk(lambda cls: cls(provider=chat_provider(chat_model)), AgentRuntime,
                     ["execute", "stream", "get", "all", "health_check"], drive))


async def swarm_participant(participant_id, task):
    return {"output": f"{participant_id} read {task['input']}", "status": "completed"}


def swarm_coordinator(cls=SwarmCoordinatorImpl):
    return cls(InMemoryCollaborationEngine(swarm_participant))


async def swarm_turns(runtime):
    seen = []
    for agents in (["a", "b"], ["c"]):
        request = AgentRequest("swarm", "plan the release", conversation_id="s1", metadata={"participants": agents})
        result = await runtime.execute(request)
        seen.append((str(result.status), result.output))
    request = AgentRequest("swarm", "and the mirror", conversation_id="s2", metadata={"participants": ["a"]})
    return seen + [[c.delta async for c in runtime.stream(request)]]


@walks(SwarmLoop, SwarmCoordinatorImpl)
async def test_swarm_loop_and_coordinator(chat_model):
    async def drive_loop(loop):
        runtime = AgentRuntime(provider=chat_provider(chat_model), coordinator=swarm_coordinator())
        runtime._loops["swarm"] = loop
        return await swarm_turns(runtime)

    async def drive_coordinator(coordinator):
        return await swarm_turns(AgentRuntime(provider=chat_provider(chat_model), coordinator=coordinator))

    check(await walk(lambda cls: cls(swarm_coordinator()), SwarmLoop, ["execute", "stream"], drive_loop, base=AgentLoop,
                     attributes=("name",)))
    check(await walk(swarm_coordinator, SwarmCoordinatorImpl, ["coordinate"], drive_coordinator, base=SwarmCoordinator,
                     attributes=("name",)))


# ---- the remaining tools, under the ReAct loop (the loopback model echoes the action it is given) ----


class PageFetcher:
    """The HTTP tool's page fetcher: the walk's documents by URL."""

    async def fetch(self, url):
        doc = next((d for d in DOCS if url.endswith(d["id"])), None)
        return {"url": url, "status_code": 200 if doc else 404, "text": doc["content"] if doc else ""}


def react_tool_turns(arguments):
    async def drive(tool_obj, url):
        runtime = AgentRuntime(provider=chat_provider(url), tools=[tool_obj, add])
        # The time tool's answer is the clock's: its digits are left out.
        steady = (lambda text: re.sub(r"\d+", "#", text)) if tool_obj.name == "current_time" else str
        seen = []
        for given in arguments:
            question = f"Look it up.\nAction: {tool_obj.name}\nAction Input: {json.dumps(given)}"
            result = await runtime.execute(AgentRequest("react", question, conversation_id="r"))
            calls = [(c.name, c.arguments, c.success) for c in result.calls]
            seen.append((str(result.status), steady(result.output), calls,
                         [steady(str(c.result)) for c in result.calls]))
        return seen

    return drive


REACT_TOOLS = [
    pytest.param(lambda cls: cls(), CurrentTimeTool, [{"timezone": "Asia/Jakarta"}, {"timezone": "Mars/Base"}],
                 id="current-time"),
    pytest.param(lambda cls: cls(search_backend=WebBackend()), WebSearchTool,
                 [{"query": "apt mirror", "max_results": 2}, {"query": "  "}], id="web-search"),
    pytest.param(lambda cls: cls(fetcher=PageFetcher()), HttpRequestTool,
                 [{"url": "https://docs.example.org/d1"}, {"url": "http://127.0.0.1/d2"}], id="http-request"),
]


@walks(*row_classes(REACT_TOOLS))
@pytest.mark.parametrize("make, builtin, arguments", REACT_TOOLS)
async def test_tools_under_react(make, builtin, arguments, chat_model):
    check(await walk(make, builtin, TOOL, functools.partial(react_tool_turns(arguments), url=chat_model), base=Tool,
                     attributes=TOOL_ATTRIBUTES))


# ---- the MCP clients, sessions, transports and tools over the edge server ---------------------------

needs_node = pytest.mark.skipif(shutil.which("node") is None, reason="the MCP edge server runs on node")
EDGE_COMMAND = [shutil.which("node") or "node", str(EDGE_SERVER), "stdio"]


class Opened(list):
    """What each run opened (sessions, clients), closed at the end of the test."""

    def make(self, build):
        def made(cls):
            self.append(build(cls))
            return self[-1]

        return made

    async def close(self):
        for thing in self:
            await thing.close()


@pytest.fixture
async def opened():
    things = Opened()
    yield things
    await things.close()


async def drive_mcp_session(session):
    await session.initialize()
    provider = MCPToolProvider(session, name="edge", prefix="fs")
    seen = await drive_mcp_tool_provider(provider)
    return seen + [await session.ping(), session.server_protocol_version]


async def drive_mcp_tool(tool_obj, url):
    runtime = AgentRuntime(provider=chat_provider(url), tools=[tool_obj])
    seen = []
    for message in ("hello", "again"):
        result = await runtime.execute(AgentRequest("react", f"Echo it.\nAction: {tool_obj.name}\n"
                                                             f"Action Input: {json.dumps({'message': message})}",
                                                    conversation_id="r"))
        seen.append((str(result.status), result.output, [(c.name, c.success) for c in result.calls]))
    return seen


async def drive_older_mcp_provider(provider):
    registry = ToolProviderRegistry()
    registry.register(provider)
    runtime = ToolRuntime(registry)
    seen = []
    for message in ("hello", "again"):
        result = await runtime.execute(ToolCall("c", "echo", {"message": message}), None)
        seen.append((result.success, result.output, result.provider, result.error_code))
    return seen + [[d.name for d in await runtime.list_tools()], (await runtime.describe("echo")).name]


async def drive_mcp_client(client):
    await client.start()
    return await drive_older_mcp_provider(OlderMCPToolProvider(client))


async def drive_mcp_transport(transport):
    client = MCPClient(transport)
    try:
        return await drive_mcp_client(client)
    finally:
        await client.close()


MCP_SESSION = ["initialize", "tools_list", "tools_call", "ping", "close"]
MCP_TRANSPORT = ["start", "send", "receive", "close"]


@needs_node
@walks(MCPSession, MCPTool, MCPClient, OlderMCPToolProvider, MCPStdioTransport)
async def test_mcp_parts(opened, chat_model):
    check(await walk(opened.make(lambda cls: cls(StdioTransport(EDGE_COMMAND), timeout=10.0)), MCPSession, MCP_SESSION,
                     drive_mcp_session, attributes=("server_protocol_version", "closed")))
    session = MCPSession(StdioTransport(EDGE_COMMAND), timeout=10.0)
    opened.append(session)
    await session.initialize()
    listing = MCPToolProvider(session, name="edge")
    await listing.refresh()
    descriptor = next(d for d in await listing.list_tools() if d.name == "echo")
    check(await walk(lambda cls: cls(session, descriptor, "echo"), MCPTool, TOOL,
                     functools.partial(drive_mcp_tool, url=chat_model), base=Tool, attributes=TOOL_ATTRIBUTES))
    check(await walk(opened.make(lambda cls: cls(MCPStdioTransport(EDGE_COMMAND[0], EDGE_COMMAND[1:]))), MCPClient,
                     ["start", "close", "initialize", "list_tools", "call_tool"], drive_mcp_client, base=MCPServer))
    client = MCPClient(MCPStdioTransport(EDGE_COMMAND[0], EDGE_COMMAND[1:]))
    opened.append(client)
    await client.start()
    check(await walk(lambda cls: cls(client), OlderMCPToolProvider, TOOL_PROVIDER, drive_older_mcp_provider,
                     base=ToolProvider, attributes=("name", "priority")))
    check(await walk(lambda cls: cls(EDGE_COMMAND[0], EDGE_COMMAND[1:]), MCPStdioTransport, MCP_TRANSPORT,
                     drive_mcp_transport, base=MCPTransport))


# ---- the memory runtime's pipelines, their registry, the write repository and the access policy ------


class MemoryParts:
    """One run's memory store: a backend and its read repository, the graph, and a factory of each
    pipeline from the (write repository, access policy) it is given, its class given too."""

    def __init__(self):
        self.backend = InMemoryBackend()
        self.read = MemoryReadRepository(self.backend)
        self.graph = MemoryGraph()

    def pipeline(self, operation, cls=None, write=None, access=None):
        write = write or MemoryWriteRepository(self.backend)
        read, graph = self.read, self.graph
        made = {
            MemoryOperation.STORE: lambda c: c(write, IntelligenceEngine(), graph=graph, read_repo=read,
                                               access_policy=access),
            MemoryOperation.SEARCH: lambda c: c(read, planner=MemoryRulePlanner(), strategy=KeywordStrategy(),
                                                graph=graph),
            MemoryOperation.UPDATE: lambda c: c(write, read, IntelligenceEngine(), access_policy=access),
            MemoryOperation.DELETE: lambda c: c(write, read, access_policy=access, graph=graph),
            MemoryOperation.ARCHIVE: lambda c: c(write, read, access_policy=access),
            MemoryOperation.RESTORE: lambda c: c(write, read, access_policy=access),
            MemoryOperation.FEEDBACK: lambda c: c(read_repo=read, write_repo=write, access_policy=access),
            MemoryOperation.NAVIGATE: lambda c: c(read),
            MemoryOperation.CONSOLIDATE: lambda c: c(read, write, graph=graph),
        }
        return made[operation](cls or MEMORY_PIPELINES[operation])

    def registry(self, cls=PipelineRegistry, given=None, write=None, access=None):
        registry = cls()
        for operation in MemoryOperation:
            registry.register(operation, (given or {}).get(operation) or self.pipeline(operation, write=write,
                                                                                       access=access))
        return registry


MEMORY_PIPELINES = {MemoryOperation.STORE: StorePipeline, MemoryOperation.SEARCH: SearchPipeline,
                    MemoryOperation.UPDATE: UpdatePipeline, MemoryOperation.DELETE: DeletePipeline,
                    MemoryOperation.ARCHIVE: ArchivePipeline, MemoryOperation.RESTORE: RestorePipeline,
                    MemoryOperation.FEEDBACK: FeedbackPipeline, MemoryOperation.NAVIGATE: NavigatePipeline,
                    MemoryOperation.CONSOLIDATE: ConsolidationPipeline}


def outcome(result):
    """What a caller reads of a pipeline's answer: its success, error, and the records it names."""
    data = result.data
    if isinstance(data, dict):
        data = sorted((k, v if isinstance(v, int) else len(v)) for k, v in data.items())
    elif hasattr(data, "items"):
        data = [r.id for r in data.items]
    elif hasattr(data, "content"):
        data = (data.id, data.content, data.version)
    return (result.success, result.error_code, result.error, data if isinstance(data, (list, tuple)) else None)


async def memory_lifecycle(runtime):
    owner = TenantContext("t1", user_id="u1", permissions=["memory:admin"])
    other = TenantContext("t1", user_id="u2")
    seen = [outcome(await runtime.store(memory(f"m{i}", text), owner)) for i, text in enumerate(MEMORIES)]
    seen.append(outcome(await runtime.search(MemorySearchQuery(text="budget review"), owner)))
    changed = memory("m0", "quarterly budget review moved to friday")
    seen.append(outcome(await runtime.update(changed, other, expected_version=1)))
    seen.append(outcome(await runtime.update(changed, owner, expected_version=1)))
    seen.append(outcome(await runtime.feedback("m0", "relevant", owner)))
    seen.append(outcome(await runtime.archive("m1", owner)))
    seen.append(outcome(await runtime.restore("m1", owner)))
    seen.append(outcome(await runtime.delete("m3", other)))
    seen.append(outcome(await runtime.delete("m3", owner)))
    seen.append(outcome(await runtime.navigate(3, context=owner)))
    seen.append(outcome(await runtime.consolidate("t1", owner)))
    seen.append(outcome(await runtime.search(MemorySearchQuery(text="budget"), owner)))
    seen.append(sorted((r.id, r.content) for r in await runtime.all("t1")))
    return seen


class MemoryRun(PerRun):
    def drive(self, runtime_of):
        async def drive(obj):
            return await memory_lifecycle(runtime_of(obj, self[-1]))

        return drive


def pipeline_row(operation):
    return pytest.param(lambda cls, parts: parts.pipeline(operation, cls), MEMORY_PIPELINES[operation], ["execute"],
                        MemoryPipeline, ("name",),
                        lambda obj, parts: MemoryRuntime(parts.registry(given={operation: obj}), parts.read),
                        id=f"pipeline-{operation}")


MEMORY_STORE_PARTS = [
    *[pipeline_row(operation) for operation in MemoryOperation],
    pytest.param(lambda cls, parts: cls(parts.pipeline(MemoryOperation.STORE)), InstrumentedPipeline, ["execute"],
                 MemoryPipeline, ("name",),
                 lambda obj, parts: MemoryRuntime(parts.registry(given={MemoryOperation.STORE: obj}), parts.read),
                 id="instrumented"),
    pytest.param(lambda cls, parts: parts.registry(cls), PipelineRegistry, ["register", "get", "has", "list"], object,
                 (), lambda obj, parts: MemoryRuntime(obj, parts.read), id="registry"),
    pytest.param(lambda cls, parts: cls(parts.backend), MemoryWriteRepository, ["store", "update", "delete"], object,
                 (), lambda obj, parts: MemoryRuntime(parts.registry(write=obj), parts.read), id="write-repository"),
    pytest.param(lambda cls, parts: cls(), MemoryAccessPolicy, ["check"], object, (),
                 lambda obj, parts: MemoryRuntime(parts.registry(access=obj), parts.read), id="access-policy"),
]


@walks(*row_classes(MEMORY_STORE_PARTS))
@pytest.mark.parametrize("make, builtin, methods, base, attributes, runtime_of", MEMORY_STORE_PARTS)
async def test_memory_store_parts(make, builtin, methods, base, attributes, runtime_of):
    runs = MemoryRun()

    def build(cls):
        parts = MemoryParts()
        return make(cls, parts), parts

    check(await walk(runs.make(build), builtin, methods, runs.drive(runtime_of), base=base, attributes=attributes))


@walks(MemoryRepository)
async def test_memory_repository():
    """The legacy repository under the memory retriever, which hands it to each strategy it dispatches to."""
    backends = []

    def make(cls):
        backends.append(InMemoryBackend())
        return cls(backends[-1])

    async def drive(repository):
        writer = MemoryWriteRepository(backends[-1])
        for i, text in enumerate(MEMORIES):
            await writer.store(memory(f"m{i}", text))
        retriever = MemoryRetriever()
        retriever.register_strategy(StrategyType.HYBRID, HybridStrategy(Embedder()))
        seen = []
        for strategy in (StrategyType.KEYWORD, StrategyType.RECENT, StrategyType.SUMMARY, StrategyType.HYBRID):
            plan = MemoryRulePlanner().plan("budget review", {"tenant": "t1", "strategy": strategy.value, "top_k": 3})
            found = await retriever.retrieve(plan, MemoryPolicy(tenant="t1"), repository)
            seen.append((str(strategy), [(r.entry.id, round(r.score, 9)) for r in found]))
        return seen

    check(await walk(make, MemoryRepository, ["store", "get", "delete", "find", "search_semantic", "find_all", "count",
                                              "clear"], drive))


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


# ---- the agentic RAG loop's query expanders and relevance grader -------------------------------------


def drive_agentic_part(keyword, url):
    async def drive(part):
        engine = await knowledge_engine()
        registry = RetrievalRegistry()
        registry.register(KnowledgeRetrieverAdapter(engine))
        parts = {"expanders": [part]} if keyword == "expanders" else {keyword: part}
        agentic = AgenticRetrieval(runtime=ScriptedPlanning(["knowledge"]), registry=registry, fusion=FusionEngine(),
                                   post=PostRetrievalPipeline(), planner=RuleQueryPlanner(), **parts)
        orchestrator = RAGOrchestrator(ScriptedPlanning(["knowledge"]), registry, PostRetrievalPipeline(),
                                       PromptRuntime(), model_runtime(ModelRuntime), chat_provider(url),
                                       agentic=agentic)
        seen = []
        for query in RAG_QUERIES:
            found = await agentic.run(query, top_k=3, tenant="t1")
            seen.append(([(c.document_id, round(c.score, 9)) for c in found.candidates],
                         sorted(map(repr, found.trace.items()))))
            answer = await orchestrator.query(query, top_k=3, tenant="t1")
            seen.append((answer.answer, [c.document_id for c in answer.sources]))
        return seen

    return drive


@walks(MultiQueryExpander, HyDEExpander, StepBackExpander, LLMRelevanceGrader)
@pytest.mark.parametrize("builtin, keyword, method, base", [
    (MultiQueryExpander, "expanders", "expand", QueryExpander),
    (HyDEExpander, "expanders", "expand", QueryExpander),
    (StepBackExpander, "expanders", "expand", QueryExpander),
    (LLMRelevanceGrader, "grader", "grade", RelevanceGrader),
], ids=["multi-query", "hyde", "step-back", "grader"])
async def test_agentic_rag_parts(builtin, keyword, method, base, chat_model):
    check(await walk(lambda cls: cls(chat_provider(chat_model)), builtin, [method],
                     drive_agentic_part(keyword, chat_model), base=base))


@walks(InMemoryWorkflowRegistry)
async def test_workflow_registry(chat_model):
    async def drive(registry):
        services = Services(chat_model)
        services.registry = services.arguments[SubworkflowNode]["registry"] = registry
        seen = [await service_run(services, services.engine)]
        return seen + [[(d.name, d.version) for d in await registry.list_workflows()]]

    check(await walk(lambda cls: cls(), InMemoryWorkflowRegistry, ["register", "get", "list_workflows"], drive,
                     base=WorkflowRegistryInterface))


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


# ---- the prediction lesson gate's sink and contradiction checker ------------------------------------


class PassingChecker(ContradictionChecker):
    """A checker that finds no contradiction."""

    async def check(self, candidate, *, tenant=None):
        return ContradictionEvidence(ContradictionVerdict.PASSED, (), ())


class MemorySink(LessonSink):
    """A sink that files each lesson under a numbered id."""

    def __init__(self):
        self.lessons = []

    async def record(self, lesson, category, tenant, *, derived_from=None, source_reliability=None):
        self.lessons.append((lesson, str(category), tenant, derived_from, source_reliability))
        return f"lesson-{len(self.lessons)}"


async def settled_views():
    """Views of predictions settled right, each of its own reference class, and one settled wrong."""
    runtime = PredictionRuntime(InMemoryPredictionStore(), builtin_comparators(), clock=lambda: T0)
    falsifier = Falsifier("exact", "up", None, ("application",))
    views = []
    for i, actual in enumerate(("up", "up", "up", "down")):
        plan = PredictionPlan("will it rise?", "it rises", falsifier, T0 + dt.timedelta(hours=6), "ann",
                              basis=(BasisRef("doc", str(i)),), reference_class=f"c{i % 3}")
        made = await runtime.predict(plan, tenant="t1")
        views.append(await runtime.settle(made.prediction.id, actual=actual, observer="bob", operation_id=f"e{i}",
                                          tenant="t1"))
    return views


def drive_lesson_gate(keyword):
    async def drive(part):
        views = await settled_views()
        parts = {"sink": MemorySink(), "checker": PassingChecker(), keyword: part}
        gate = LessonGate(parts["sink"], parts["checker"], min_support=2)
        seen = []
        for candidate in (LessonCandidate("rises hold", "t1", LessonSubject.SUCCESS),
                          LessonCandidate("rises fail", "t1", LessonSubject.ERROR,
                                          PredictionErrorKind.WRONG_HYPOTHESIS),
                          LessonCandidate("rises hold", "t2", LessonSubject.SUCCESS)):
            result = await gate.evaluate(candidate, views)
            seen.append((result.promoted, str(result.reason), result.lesson_id, result.independent_support))
        return seen

    return drive


@walks(LessonSink, ContradictionChecker)
@pytest.mark.parametrize("declared, user_class, method, keyword", [(LessonSink, MemorySink, "record", "sink"),
                                                                   (ContradictionChecker, PassingChecker, "check",
                                                                    "checker")],
                         ids=["sink", "checker"])
async def test_lesson_gate_collaborators(declared, user_class, method, keyword):
    """The sink and the checker are declarations an application implements (they answer nothing the gate
    accepts): the walk's forms replace a user's implementation, and the gate must call what replaced it."""
    assert issubclass(user_class, declared)
    check(await walk(lambda cls: cls(), user_class, [method], drive_lesson_gate(keyword), base=declared))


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


# ---- the web fetcher and its cache, under the web loader ----------------------------------------------


class DocumentPages(BaseHTTPRequestHandler):
    """The walk's documents as HTML pages, at /<id>; anything else (robots.txt) is not found."""

    protocol_version = "HTTP/1.1"

    def do_GET(self):
        doc = next((d for d in DOCS if self.path == f"/{d['id']}"), None)
        body = (f"<html><head><title>{doc['id']}</title></head><body><main><p>{doc['content']}</p></main></body>"
                "</html>" if doc else "not found").encode()
        self.send_response(200 if doc else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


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
