"""Context records: AIContext, KnowledgeContext, MemoryContext and SessionContext (of quarlo.context.ai)."""
from quarlo.context.ai import AIContext as AIContext
from quarlo.context.ai import KnowledgeContext as KnowledgeContext
from quarlo.context.ai import MemoryContext as MemoryContext
from quarlo.context.ai import SessionContext as SessionContext

__all__ = ["AIContext", "KnowledgeContext", "MemoryContext", "SessionContext"]
