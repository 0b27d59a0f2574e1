"""The agent records and enumerations: requests, contexts, results, streamed chunks, usage and tool-call records, run statuses and agent types."""
import enum
from typing import Any

class AgentStatus(enum.StrEnum):
    """How an agent run ended."""
    COMPLETED = "completed"
    ERROR = "error"
    TIMEOUT = "timeout"
    MAX_ITERATIONS = "max_iterations"
    CANCELLED = "cancelled"
    UNGROUNDED = "ungrounded"

class AgentType(enum.StrEnum):
    """Kinds of agent."""
    CHAT = "chat"
    REACT = "react"
    TOOL = "tool"
    MULTI_MODAL = "multi_modal"
    CUSTOM = "custom"

class AgentRequest:
    """One agent run as a caller asks for it. `timeout` is in seconds: None or inf for no limit, 0 or less times
    the run out at once; NaN is refused (ValueError)."""
    name: str
    input: str
    conversation_id: str | None
    user_id: str | None
    session_id: str | None
    max_iterations: int
    timeout: float
    stream: bool
    metadata: dict[str, Any] | None
    def __init__(self, name: str, input: str, conversation_id: str | None = None, user_id: str | None = None,
                 session_id: str | None = None, max_iterations: int = 10, timeout: float = 120.0,
                 stream: bool = False, metadata: dict[str, Any] | None = None) -> None: ...

class AgentUsage:
    """Counters of one run; durations in milliseconds."""
    total_input_tokens: int
    total_output_tokens: int
    total_tokens: int
    chat_tokens: int
    embedding_tokens: int
    tool_calls_count: int
    tool_calls_duration_ms: float
    total_duration_ms: float
    llm_duration_ms: float
    def __init__(self, total_input_tokens: int = 0, total_output_tokens: int = 0, total_tokens: int = 0,
                 chat_tokens: int = 0, embedding_tokens: int = 0, tool_calls_count: int = 0,
                 tool_calls_duration_ms: float = 0.0, total_duration_ms: float = 0.0,
                 llm_duration_ms: float = 0.0) -> None: ...

class ToolCallRecord:
    """One tool call a loop executed."""
    name: str
    arguments: str
    result: Any
    success: bool
    latency_ms: float
    def __init__(self, name: str, arguments: str, result: Any, success: bool, latency_ms: float = 0.0) -> None: ...

class AgentResult:
    """The answer to one agent run."""
    output: str
    name: str
    type: str
    iterations: int
    calls: list[ToolCallRecord]
    usage: AgentUsage
    cost: float
    status: AgentStatus
    metadata: dict[str, Any]
    def __init__(self, output: str, name: str, type: str, iterations: int, calls: list[ToolCallRecord],
                 usage: AgentUsage, cost: float, status: AgentStatus, metadata: dict[str, Any]) -> None: ...

class AgentChunk:
    """One piece of a streamed run."""
    delta: str
    tool_call_delta: Any
    name: str | None
    iteration: int
    finish_reason: str | None
    usage: AgentUsage | None
    cost: float | None
    def __init__(self, delta: str, tool_call_delta: Any = None, name: str | None = None, iteration: int = 0,
                 finish_reason: str | None = None, usage: AgentUsage | None = None,
                 cost: float | None = None) -> None: ...

class AgentDescriptor:
    """A published description of an agent."""
    name: str
    type: str
    description: str
    capabilities: list[str]
    config: dict[str, Any]
    enabled: bool
    def __init__(self, name: str, type: str, description: str, capabilities: list[str], config: dict[str, Any],
                 enabled: bool = True) -> None: ...

class AgentContext:
    """The context a loop runs in, made by the agent runtime per run."""
    conversation_id: str
    user_id: str | None
    session_id: str | None
    request_id: str | None
    max_iterations: int
    timeout: float
    metadata: dict[str, Any]
    def __init__(self, conversation_id: str, user_id: str | None = None, session_id: str | None = None,
                 request_id: str | None = None, max_iterations: int = 10, timeout: float = 120.0,
                 metadata: dict[str, Any] = ...) -> None: ...
