"""Knowledge context assembly: the context builder and knowledge sessions."""
from quarlo.runtime.knowledge.context.context import (
    DefaultKnowledgeContextBuilder as DefaultKnowledgeContextBuilder,
    KnowledgeContextBuilder as KnowledgeContextBuilder,
    KnowledgeContextOutput as KnowledgeContextOutput,
)
from quarlo.runtime.knowledge.context.session import (
    InMemoryKnowledgeSessionManager as InMemoryKnowledgeSessionManager,
    KnowledgeSession as KnowledgeSession,
    KnowledgeSessionManager as KnowledgeSessionManager,
    KnowledgeSessionState as KnowledgeSessionState,
    RetrievalHistoryEntry as RetrievalHistoryEntry,
)

__all__ = ["DefaultKnowledgeContextBuilder", "InMemoryKnowledgeSessionManager", "KnowledgeContextBuilder",
           "KnowledgeContextOutput", "KnowledgeSession", "KnowledgeSessionManager", "KnowledgeSessionState",
           "RetrievalHistoryEntry"]
