"""The enumerations of heuristic reflection: reflection types and statuses, issue types and
severities, improvement types and priorities."""
import enum

class ReflectionType(enum.StrEnum):
    """The kind of reflection asked for; it chooses the analyzers that run."""
    SELF = "self"
    INTERMEDIATE = "intermediate"
    FINAL = "final"
    ERROR = "error"
    TOOL = "tool"
    KNOWLEDGE = "knowledge"
    MEMORY = "memory"
    CHAIN = "chain"
    MULTI_STEP = "multi_step"

class ReflectionStatus(enum.StrEnum):
    """The state of a reflection result."""
    PENDING = "pending"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    TIMEOUT = "timeout"
    CANCELLED = "cancelled"

class IssueType(enum.StrEnum):
    """What an issue concerns."""
    REASONING = "reasoning"
    TOOL_USAGE = "tool_usage"
    KNOWLEDGE_USAGE = "knowledge_usage"
    MEMORY_USAGE = "memory_usage"
    ERROR_HANDLING = "error_handling"
    EFFICIENCY = "efficiency"
    QUALITY = "quality"
    CONSISTENCY = "consistency"

class IssueSeverity(enum.StrEnum):
    """How grave an issue is, gravest first."""
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"
    INFO = "info"

class ImprovementType(enum.StrEnum):
    """What a proposed improvement changes."""
    REASONING = "reasoning"
    TOOL_SELECTION = "tool_selection"
    KNOWLEDGE_RETRIEVAL = "knowledge_retrieval"
    MEMORY_USAGE = "memory_usage"
    ERROR_HANDLING = "error_handling"
    EFFICIENCY = "efficiency"
    QUALITY = "quality"

class ImprovementPriority(enum.StrEnum):
    """How urgent a proposed improvement is, most urgent first."""
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"
