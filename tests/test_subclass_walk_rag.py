"""The package calls a user's object through its own methods: the RAG rows of the walk.

The same walk as tests/test_subclass_walk.py (the package's main path over a user's object, over the
built-in class, a recording subclass and a duck-typed stand-in), for retrieval-augmented generation:
the rerankers of RAG and memory, the post-retrieval parts, the embedders, the ingest pipeline's
chunkers, the RAG orchestrator's retrieval adapters, and the agentic RAG loop's query expanders and
relevance grader.
"""
import functools
import json

import pytest

from rag_stand_ins import ScriptedPlanning
from subclass_walk import Calls, recording_subclass, walks
from vendor_chat_model import VendorChatModel, letters
from walk_rows import chat_model  # noqa: F401  (a fixture)
from walk_rows import (Embedder, DOCS, walk, check, row_classes, knowledge_stores, ingest_and_search, CrossModel,
                       chat_provider, gemini_at, MEMORIES, memory_runtime, store_and_search, model_runtime, WebBackend)

from quarlo.embedding.base import EmbeddingProvider
from quarlo.embedding.gemini import GeminiEmbedding
from quarlo.embedding.openai import OpenAIEmbedding
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding
from quarlo.embedding.tfidf import TFIDFEmbedding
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
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.pipeline import MemoryOperation
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker as MemoryCrossEncoderReranker
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.reranker.keyword import KeywordReranker as MemoryKeywordReranker
from quarlo.memory.reranker.llm import LLMReranker
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.rag.agentic import AgenticRetrieval
from quarlo.rag.expansion import HyDEExpander, MultiQueryExpander, QueryExpander, StepBackExpander
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.orchestrator import RAGOrchestrator
from quarlo.rag.post import Compressor as RagCompressor
from quarlo.rag.post import Deduplicator as RagDeduplicator
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.rag.relevance import LLMRelevanceGrader, RelevanceGrader
from quarlo.rag.post import ScoreNormalizer as RagScoreNormalizer
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest
from quarlo.runtime.knowledge.pipeline.registry import KnowledgeOperation
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.planning.query.rules import RuleQueryPlanner
from quarlo.runtime.prompt import PromptRuntime


# ---- rerankers of RAG and memory, post-retrieval parts, embedders and the ingest pipeline's chunkers ----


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


async def drive_embedder(embedder):
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=embedder)
    return await ingest_and_search(runtime, strategies=("semantic", "hybrid"))


async def letters_fn(text):
    return letters(text)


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
