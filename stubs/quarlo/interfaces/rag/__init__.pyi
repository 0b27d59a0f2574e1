"""RAG retrieval: RetrievalCandidate, RetrievalProvider, RetrievalRegistry, Reranker and the rerankers
(the providers are in quarlo.interfaces.rag.adapters)."""
from quarlo.interfaces.rag.adapter import RetrievalCandidate as RetrievalCandidate, RetrievalProvider as RetrievalProvider
from quarlo.interfaces.rag.registry import RetrievalRegistry as RetrievalRegistry
from quarlo.interfaces.rag.reranker import Reranker as Reranker
from quarlo.interfaces.rag.rerankers.cross_encoder import CrossEncoderReranker as CrossEncoderReranker
from quarlo.interfaces.rag.rerankers.keyword import KeywordReranker as KeywordReranker
from quarlo.interfaces.rag.rerankers.rrf import RRFReranker as RRFReranker

__all__ = ["RetrievalCandidate", "RetrievalProvider", "RetrievalRegistry", "Reranker", "CrossEncoderReranker",
           "KeywordReranker", "RRFReranker"]
