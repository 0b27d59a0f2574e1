"""The RAG retrieval providers over knowledge, memory, web search and page scraping."""
from quarlo.interfaces.rag.adapters.knowledge import KnowledgeRetrieverAdapter as KnowledgeRetrieverAdapter
from quarlo.interfaces.rag.adapters.memory import MemoryRetrieverAdapter as MemoryRetrieverAdapter
from quarlo.interfaces.rag.adapters.web import (
    ScrapingRetrieverAdapter as ScrapingRetrieverAdapter,
    WebRetrieverAdapter as WebRetrieverAdapter,
)

__all__ = ["KnowledgeRetrieverAdapter", "MemoryRetrieverAdapter", "ScrapingRetrieverAdapter", "WebRetrieverAdapter"]
