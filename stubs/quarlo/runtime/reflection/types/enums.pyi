import enum

class ReflectionType(enum.StrEnum):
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
    PENDING = "pending"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    TIMEOUT = "timeout"
    CANCELLED = "cancelled"

class IssueType(enum.StrEnum):
    REASONING = "reasoning"
    TOOL_USAGE = "tool_usage"
    KNOWLEDGE_USAGE = "knowledge_usage"
    MEMORY_USAGE = "memory_usage"
    ERROR_HANDLING = "error_handling"
    EFFICIENCY = "efficiency"
    QUALITY = "quality"
    CONSISTENCY = "consistency"

class IssueSeverity(enum.StrEnum):
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"
    INFO = "info"

class ImprovementType(enum.StrEnum):
    REASONING = "reasoning"
    TOOL_SELECTION = "tool_selection"
    KNOWLEDGE_RETRIEVAL = "knowledge_retrieval"
    MEMORY_USAGE = "memory_usage"
    ERROR_HANDLING = "error_handling"
    EFFICIENCY = "efficiency"
    QUALITY = "quality"

class ImprovementPriority(enum.StrEnum):
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"
