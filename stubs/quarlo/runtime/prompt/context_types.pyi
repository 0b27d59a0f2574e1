"""The prompt context: memories, knowledge, tools, conversation, safety and output parts."""
import datetime
from typing import Any

from quarlo.runtime.model.contracts.messages import ToolDefinition

class MemoryItem:
    """One memory offered to the prompt."""
    content: str
    score: float
    source: str
    timestamp: datetime.datetime | None = None
    metadata: dict[str, Any] = ...
    def __init__(self, content: str, score: float, source: str, timestamp: datetime.datetime | None = None, metadata: dict[str, Any] = ...) -> None: ...

class MemoryContext:
    """The memories of one prompt."""
    memories: list[MemoryItem]
    total_memories: int
    retrieval_method: str
    budget: int
    def __init__(self, memories: list[MemoryItem], total_memories: int, retrieval_method: str, budget: int) -> None: ...

class KnowledgeChunk:
    """One retrieved passage."""
    content: str
    score: float
    source_id: str
    chunk_index: int
    metadata: dict[str, Any] = ...
    def __init__(self, content: str, score: float, source_id: str, chunk_index: int, metadata: dict[str, Any] = ...) -> None: ...

class KnowledgeSource:
    """One document that passages were drawn from."""
    id: str
    title: str
    url: str | None = None
    metadata: dict[str, Any] = ...
    def __init__(self, id: str, title: str, url: str | None = None, metadata: dict[str, Any] = ...) -> None: ...

class KnowledgeContext:
    """The retrieved knowledge of one prompt."""
    chunks: list[KnowledgeChunk]
    total_chunks: int
    sources: list[KnowledgeSource]
    query: str
    budget: int
    def __init__(self, chunks: list[KnowledgeChunk], total_chunks: int, sources: list[KnowledgeSource], query: str, budget: int) -> None: ...

class ToolResult:
    """The outcome of one tool call, as shown to the model."""
    tool_name: str
    tool_call_id: str
    result: Any
    success: bool
    error: str | None = None
    def __init__(self, tool_name: str, tool_call_id: str, result: Any, success: bool, error: str | None = None) -> None: ...

class ToolContext:
    """The tools and tool results of one prompt."""
    definitions: list[ToolDefinition]
    results: list[ToolResult]
    budget: int
    def __init__(self, definitions: list[ToolDefinition], results: list[ToolResult], budget: int) -> None: ...

class ConversationMessage:
    """One earlier message of the conversation."""
    role: str
    content: str
    timestamp: datetime.datetime | None = None
    name: str | None = None
    tool_call_id: str | None = None
    def __init__(self, role: str, content: str, timestamp: datetime.datetime | None = None, name: str | None = None, tool_call_id: str | None = None) -> None: ...

class ConversationContext:
    """The conversation history of one prompt."""
    messages: list[ConversationMessage]
    total_messages: int
    budget: int
    conversation_id: str
    turn_count: int
    def __init__(self, messages: list[ConversationMessage], total_messages: int, budget: int, conversation_id: str, turn_count: int) -> None: ...

class SafetyRule:
    """One safety rule."""
    rule_id: str
    description: str
    action: str
    priority: int = 100
    def __init__(self, rule_id: str, description: str, action: str, priority: int = 100) -> None: ...

class SafetyContext:
    """The safety rules, policies and restrictions of one prompt."""
    rules: list[SafetyRule]
    policies: list[str]
    restrictions: list[str]
    def __init__(self, rules: list[SafetyRule], policies: list[str], restrictions: list[str]) -> None: ...

class OutputContext:
    """Instructions about the form of the answer; every field optional."""
    format_instructions: str | None = None
    structured_schema: dict[str, Any] | None = None
    json_schema_instruction: str | None = None
    constraints: list[str] = ...
    response_format: str | None = None
    def __init__(self, format_instructions: str | None = None, structured_schema: dict[str, Any] | None = None, json_schema_instruction: str | None = None, constraints: list[str] = ..., response_format: str | None = None) -> None: ...

class PromptContext:
    """Everything one prompt is built from."""
    runtime: Any
    memory: MemoryContext | None = None
    knowledge: KnowledgeContext | None = None
    tools: ToolContext | None = None
    conversation: ConversationContext | None = None
    safety: SafetyContext | None = None
    output: OutputContext | None = None
    capability: str | None = None
    extensions: dict[str, Any] = ...
    def __init__(self, runtime: Any, memory: MemoryContext | None = None, knowledge: KnowledgeContext | None = None, tools: ToolContext | None = None, conversation: ConversationContext | None = None, safety: SafetyContext | None = None, output: OutputContext | None = None, capability: str | None = None, extensions: dict[str, Any] = ...) -> None: ...
