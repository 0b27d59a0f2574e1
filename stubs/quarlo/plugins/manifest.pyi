"""The plugin manifest: a validated description of a plugin (name, version, entry point, engine versions, capabilities, dependencies, permissions, configuration, load priority)."""
import enum
from typing import Any, Literal

from quarlo.errors.base import ValidationError as ValidationError

class CapabilityType(enum.StrEnum):
    """What a plugin provides."""
    LLM_PROVIDER = "llm_provider"
    EMBEDDING_PROVIDER = "embedding_provider"
    MEMORY_PROVIDER = "memory_provider"
    KNOWLEDGE_PROVIDER = "knowledge_provider"
    RAG_PIPELINE = "rag_pipeline"
    VECTOR_STORE = "vector_store"
    SEARCH_ENGINE = "search_engine"
    STORAGE = "storage"
    CACHE = "cache"
    LOGGER = "logger"
    EVENT_HOOK = "event_hook"
    MIDDLEWARE = "middleware"
    TOOL = "tool"
    AGENT = "agent"
    WORKFLOW = "workflow"
    MCP_SERVER = "mcp_server"
    DASHBOARD_WIDGET = "dashboard_widget"
    SCHEDULER = "scheduler"
    QUEUE = "queue"
    MONITORING = "monitoring"

class PluginPriority(enum.IntEnum):
    """Load priority; a lower number loads earlier."""
    CRITICAL = 0
    HIGH = 10
    NORMAL = 50
    LOW = 90
    DECORATIVE = 99

class FilesystemAccess(enum.StrEnum):
    """The level of file access a plugin asks for."""
    NONE = "none"
    READ = "read"
    READ_WRITE = "read_write"

class PluginPermissions:
    """The permissions a plugin requests; every field has a default."""
    network: bool
    network_hosts: list[str]
    filesystem: FilesystemAccess
    filesystem_paths: list[str]
    database: list[str]
    secrets: list[str]
    env: list[str]
    subprocess: bool
    inter_plugin: list[str]
    def __init__(self, **kwargs: Any) -> None: ...
    def model_dump(self, *, mode: Literal["python", "json"] = "python") -> dict[str, Any]:
        """The fields as a dict in declaration order; mode='json' gives enumeration values and nested dicts."""

class PluginManifest:
    """A plugin's description, validated as a whole: a refused field makes construction raise ValidationError listing every refused field. Unknown keys are ignored; assignment after construction is not validated."""
    name: str
    version: str
    entry_point: str
    author: str
    description: str
    license: str | None
    homepage: str | None
    tags: list[str]
    min_version: str
    max_version: str | None
    capabilities: list[CapabilityType]
    dependencies: dict[str, str]
    optional_dependencies: list[str]
    permissions: PluginPermissions
    config_schema: str | None
    config_defaults: dict[str, Any]
    priority: PluginPriority
    auto_start: bool
    health_check_interval: int
    python_requires: str
    def __init__(self, **kwargs: Any) -> None: ...
    def model_dump(self, *, mode: Literal["python", "json"] = "python") -> dict[str, Any]:
        """The fields as a dict in declaration order; mode='json' gives enumeration values and nested dicts."""
    @classmethod
    def validate_name(cls, v: str) -> str:
        """Returns `v` unchanged when it is a snake_case name of 3 to 64 characters starting with a lowercase letter and not one of the reserved "engine", "core" and "system"; raises ValueError otherwise."""
    @classmethod
    def validate_version(cls, v: str) -> str:
        """Returns `v` unchanged when it is MAJOR.MINOR.PATCH with three integer parts (no pre-release or build suffix); raises ValueError otherwise."""
    @classmethod
    def validate_entry_point(cls, v: str) -> str:
        """Returns `v` unchanged when it holds a ":" ("module:ClassName"); raises ValueError otherwise."""
