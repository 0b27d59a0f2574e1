"""Memory rerankers: keyword, cross-encoder, embedding and LLM, their interface and factory."""
from quarlo.memory.reranker.base import MemoryReranker as MemoryReranker
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker as CrossEncoderReranker
from quarlo.memory.reranker.embedding import EmbeddingReranker as EmbeddingReranker
from quarlo.memory.reranker.factory import RerankerFactory as RerankerFactory
from quarlo.memory.reranker.keyword import KeywordReranker as KeywordReranker
from quarlo.memory.reranker.llm import LLMReranker as LLMReranker

__all__ = ["CrossEncoderReranker", "EmbeddingReranker", "KeywordReranker", "LLMReranker", "MemoryReranker",
           "RerankerFactory"]
