from typing import Any

from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["MemoryContext", "KnowledgeContext", "ToolContext", "WorkflowContext", "ConversationContext",
           "AIContext"]

class MemoryContext:
    entries: list[MemoryRecord]
    citations: list[str]
    summaries: list[str]
    metadata: dict[str, Any]
    estimated_tokens: int
    def __init__(
        self, entries: list[MemoryRecord] = ..., citations: list[str] = ..., summaries: list[str] = ...,
        metadata: dict[str, Any] = ..., estimated_tokens: int = 0,
    ) -> None: ...
    @property
    def entry_count(self) -> int: ...
    @property
    def token_estimate(self) -> int: ...
    def to_text(self) -> str: ...
    @classmethod
    def from_results(cls, results: list[RetrievalResult | MemoryRecord]) -> MemoryContext: ...

class KnowledgeContext:
    documents: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(self, documents: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class ToolContext:
    results: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(self, results: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class WorkflowContext:
    state: dict[str, Any]
    history: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(
        self, state: dict[str, Any] = ..., history: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...,
    ) -> None: ...

class ConversationContext:
    messages: list[dict[str, str]]
    metadata: dict[str, Any]
    def __init__(self, messages: list[dict[str, str]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class AIContext:
    memory: MemoryContext
    knowledge: KnowledgeContext
    tools: ToolContext
    workflow: WorkflowContext
    conversation: ConversationContext
    user_input: str
    metadata: dict[str, Any]
    def __init__(
        self, memory: MemoryContext = ..., knowledge: KnowledgeContext = ..., tools: ToolContext = ...,
        workflow: WorkflowContext = ..., conversation: ConversationContext = ..., user_input: str = "",
        metadata: dict[str, Any] = ...,
    ) -> None: ...
    @property
    def total_token_estimate(self) -> int: ...
