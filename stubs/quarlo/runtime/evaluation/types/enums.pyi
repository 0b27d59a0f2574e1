import enum

class EvaluationType(enum.StrEnum):
    GOAL = "goal"
    RESPONSE = "response"
    PLAN = "plan"
    WORKFLOW = "workflow"
    TOOL_RESULT = "tool_result"
    MEMORY_QUALITY = "memory_quality"
    KNOWLEDGE_QUALITY = "knowledge_quality"
    HUMAN_FEEDBACK = "human_feedback"
    AUTOMATIC = "automatic"

class EvaluationStatus(enum.StrEnum):
    PENDING = "pending"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    TIMEOUT = "timeout"
    CANCELLED = "cancelled"

class QualityCategory(enum.StrEnum):
    EXCELLENT = "excellent"
    GOOD = "good"
    AVERAGE = "average"
    POOR = "poor"
    CRITICAL = "critical"

class MetricType(enum.StrEnum):
    PRECISION = "precision"
    RECALL = "recall"
    SUCCESS_RATE = "success_rate"
    LATENCY = "latency"
    COST_EFFICIENCY = "cost_efficiency"
    TOKEN_EFFICIENCY = "token_efficiency"
    TOOL_EFFICIENCY = "tool_efficiency"
    RETRIEVAL_QUALITY = "retrieval_quality"
    CUSTOM = "custom"

class RecommendationType(enum.StrEnum):
    RETRY = "retry"
    ESCALATE = "escalate"
    HUMAN_REVIEW = "human_review"
    IMPROVE = "improve"
    MAINTAIN = "maintain"

class RecommendationPriority(enum.StrEnum):
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"

class EscalationPolicy(enum.StrEnum):
    AUTO = "auto"
    MANUAL = "manual"
    NEVER = "never"

class HumanReviewPolicy(enum.StrEnum):
    ALWAYS = "always"
    ON_FAILURE = "on_failure"
    ON_LOW_CONFIDENCE = "on_low_confidence"
    NEVER = "never"
