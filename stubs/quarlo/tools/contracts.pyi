"""Value types of the tool model: categories, permissions, capabilities, descriptors and results."""
import datetime
from enum import StrEnum
from typing import Any

class ToolCategory(StrEnum):
    """The kind of work a tool does."""
    COMPUTATION = "computation"
    NETWORK = "network"
    DATABASE = "database"
    FILE_SYSTEM = "file_system"
    SHELL = "shell"
    CUSTOM = "custom"

class ToolPermission(StrEnum):
    """Permission strings of the tool model."""
    EXECUTE = "tool:execute"
    REGISTER = "tool:register"
    ADMIN = "tool:admin"
    AUDIT = "tool:audit"
    ALL = "tool:*"
    @classmethod
    def for_tool(cls, name: str, action: str = "read") -> str:
        """The per-tool permission string: "tool:", the name, ":" and the action."""

class ToolCapability:
    """The declared behaviour and cost of a tool (immutable)."""
    read_only: bool
    destructive: bool
    network_access: bool
    file_access: bool
    database_access: bool
    shell_access: bool
    deterministic: bool
    idempotent: bool
    supports_streaming: bool
    supports_cancellation: bool
    requires_confirmation: bool
    estimated_duration_ms: float
    max_concurrent: int
    cost_per_invocation: float
    cost_per_token: float
    def __init__(self, read_only: bool = True, destructive: bool = False, network_access: bool = False,
                 file_access: bool = False, database_access: bool = False, shell_access: bool = False,
                 deterministic: bool = True, idempotent: bool = True, supports_streaming: bool = False,
                 supports_cancellation: bool = True, requires_confirmation: bool = False,
                 estimated_duration_ms: float = 0.0, max_concurrent: int = 1, cost_per_invocation: float = 0.0,
                 cost_per_token: float = 0.0) -> None: ...
    def __hash__(self) -> int: ...

class ToolContract:
    """A tool's full declared contract."""
    name: str
    version: str
    description: str
    input_schema: dict[str, Any]
    input_defaults: dict[str, Any]
    output_schema: dict[str, Any]
    capabilities: ToolCapability
    required_permissions: list[str]
    category: ToolCategory
    tags: list[str]
    author: str
    examples: list[dict[str, Any]]
    def __init__(self, name: str, version: str, description: str, input_schema: dict[str, Any] = ...,
                 input_defaults: dict[str, Any] = ..., output_schema: dict[str, Any] = ...,
                 capabilities: ToolCapability = ..., required_permissions: list[str] = ...,
                 category: ToolCategory = ..., tags: list[str] = ..., author: str = "",
                 examples: list[dict[str, Any]] = ...) -> None: ...

class ToolDescriptor:
    """A tool's published description, as providers report it and the runtime consumes it."""
    name: str
    version: str
    category: ToolCategory
    provider: str
    description: str
    input_schema: dict[str, Any]
    output_schema: dict[str, Any]
    capabilities: ToolCapability
    required_permissions: list[str]
    tags: list[str]
    author: str
    created_at: datetime.datetime
    updated_at: datetime.datetime
    enabled: bool
    deprecated: bool
    avg_latency_ms: float
    is_deterministic: bool
    supports_streaming: bool
    supports_cancellation: bool
    cost_per_invocation: float
    cost_per_token: float
    secrets: list[str]
    required: bool
    def __init__(self, name: str, version: str, category: ToolCategory, provider: str, description: str,
                 input_schema: dict[str, Any] = ..., output_schema: dict[str, Any] = ...,
                 capabilities: ToolCapability = ..., required_permissions: list[str] = ..., tags: list[str] = ...,
                 author: str = "", created_at: datetime.datetime = ..., updated_at: datetime.datetime = ...,
                 enabled: bool = True, deprecated: bool = False, avg_latency_ms: float = 0.0,
                 is_deterministic: bool = True, supports_streaming: bool = False, supports_cancellation: bool = True,
                 cost_per_invocation: float = 0.0, cost_per_token: float = 0.0, secrets: list[str] = ...,
                 required: bool = False) -> None: ...

class ToolRuntimeResult:
    """The uniform result of one tool run."""
    call_id: str
    tool_name: str
    success: bool
    output: Any
    output_type: str
    error_code: str | None
    error_message: str | None
    error_details: dict[str, Any] | None
    provider: str
    execution_id: str
    latency_ms: float
    retries: int
    metadata: dict[str, Any]
    permission_checked: bool
    validation_performed: bool
    cache_hit: bool
    def __init__(self, call_id: str, tool_name: str, success: bool, output: Any = None, output_type: str = "unknown",
                 error_code: str | None = None, error_message: str | None = None,
                 error_details: dict[str, Any] | None = None, provider: str = "", execution_id: str = "",
                 latency_ms: float = 0.0, retries: int = 0, metadata: dict[str, Any] = ...,
                 permission_checked: bool = False, validation_performed: bool = False,
                 cache_hit: bool = False) -> None: ...

class ToolDiscoveryQuery:
    """A query for tool descriptors."""
    name: str | None
    category: ToolCategory | None
    provider: str | None
    capabilities: ToolCapability | None
    tags: list[str]
    enabled: bool
    search_text: str | None
    top_k: int | None
    def __init__(self, name: str | None = None, category: ToolCategory | None = None, provider: str | None = None,
                 capabilities: ToolCapability | None = None, tags: list[str] = ..., enabled: bool = True,
                 search_text: str | None = None, top_k: int | None = None) -> None: ...

class ValidationResult:
    """The outcome of one validation."""
    valid: bool
    error: str | None
    error_code: str | None
    coerced_values: dict[str, Any]
    def __init__(self, valid: bool, error: str | None = None, error_code: str | None = None,
                 coerced_values: dict[str, Any] = ...) -> None: ...
