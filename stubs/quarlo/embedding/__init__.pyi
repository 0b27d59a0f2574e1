"""Embedders: the EmbeddingProvider interface and the Gemini, OpenAI-compatible, sentence-model and TF-IDF embedders (each module loaded on first use)."""
from typing import List, Mapping

from quarlo.embedding.base import EmbeddingProvider as EmbeddingProvider
from quarlo.embedding.gemini import GeminiEmbedding as GeminiEmbedding
from quarlo.embedding.openai import OpenAIEmbedding as OpenAIEmbedding
from quarlo.embedding.sentence_transformer import SentenceTransformerEmbedding as SentenceTransformerEmbedding
from quarlo.embedding.tfidf import TFIDFEmbedding as TFIDFEmbedding

_LAZY: Mapping[str, str]

def __dir__() -> List[str]: ...

__all__ = ["EmbeddingProvider", "GeminiEmbedding", "OpenAIEmbedding", "SentenceTransformerEmbedding", "TFIDFEmbedding"]
