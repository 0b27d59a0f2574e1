"""The working context records of one request: memory, knowledge, tools, workflow, conversation, and the AIContext that holds one of each with the user input."""
from typing import Any

from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["MemoryContext", "KnowledgeContext", "ToolContext", "WorkflowContext", "ConversationContext",
           "AIContext"]

class MemoryContext:
    """The memories chosen for a request, in presentation order."""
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
    def entry_count(self) -> int:
        """The number of entries."""
    @property
    def token_estimate(self) -> int:
        """Sum over the current entries of len(content) // 4 (computed on every read)."""
    def to_text(self) -> str:
        """One line per entry, "[id] (type) content", joined by line feeds; '' for no entries."""
    @classmethod
    def from_results(cls, results: list[RetrievalResult | MemoryRecord]) -> MemoryContext:
        """A new MemoryContext of the entries of `results` (retrieval results or memory records), with estimated_tokens set to their token estimate."""

class KnowledgeContext:
    """Retrieved knowledge documents."""
    documents: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(self, documents: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class ToolContext:
    """Results of tool calls, one dictionary each."""
    results: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(self, results: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class WorkflowContext:
    """Workflow state and history for the request."""
    state: dict[str, Any]
    history: list[dict[str, Any]]
    metadata: dict[str, Any]
    def __init__(
        self, state: dict[str, Any] = ..., history: list[dict[str, Any]] = ..., metadata: dict[str, Any] = ...,
    ) -> None: ...

class ConversationContext:
    """Earlier turns, each a dictionary with "role" and "content"."""
    messages: list[dict[str, str]]
    metadata: dict[str, Any]
    def __init__(self, messages: list[dict[str, str]] = ..., metadata: dict[str, Any] = ...) -> None: ...

class AIContext:
    """The whole context of one request; every part is always present."""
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
    def total_token_estimate(self) -> int:
        """The memory part's token estimate plus len(user_input) // 4."""
