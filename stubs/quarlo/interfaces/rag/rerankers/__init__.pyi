"""The RAG rerankers: the Reranker contract and the cross-encoder, keyword and reciprocal-rank rerankers."""
from quarlo.interfaces.rag.reranker import Reranker as Reranker
from quarlo.interfaces.rag.rerankers.cross_encoder import CrossEncoderReranker as CrossEncoderReranker
from quarlo.interfaces.rag.rerankers.keyword import KeywordReranker as KeywordReranker
from quarlo.interfaces.rag.rerankers.rrf import RRFReranker as RRFReranker

__all__ = ["Reranker", "CrossEncoderReranker", "KeywordReranker", "RRFReranker"]
