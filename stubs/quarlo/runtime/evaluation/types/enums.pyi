"""The enumerations of the evaluation framework: evaluation types and statuses, quality categories,
metric kinds, recommendation kinds and priorities, and the escalation and human-review policies."""
import enum

class EvaluationType(enum.StrEnum):
    """Which part of a run an evaluation judges."""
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
    """The state of one evaluation."""
    PENDING = "pending"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    TIMEOUT = "timeout"
    CANCELLED = "cancelled"

class QualityCategory(enum.StrEnum):
    """The quality verdict on a run, best first."""
    EXCELLENT = "excellent"
    GOOD = "good"
    AVERAGE = "average"
    POOR = "poor"
    CRITICAL = "critical"

class MetricType(enum.StrEnum):
    """The kind of a metric."""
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
    """The kind of follow-up an evaluation recommends."""
    RETRY = "retry"
    ESCALATE = "escalate"
    HUMAN_REVIEW = "human_review"
    IMPROVE = "improve"
    MAINTAIN = "maintain"

class RecommendationPriority(enum.StrEnum):
    """The urgency of a recommendation, most urgent first."""
    CRITICAL = "critical"
    HIGH = "high"
    MEDIUM = "medium"
    LOW = "low"

class EscalationPolicy(enum.StrEnum):
    """How escalation of an evaluation is decided."""
    AUTO = "auto"
    MANUAL = "manual"
    NEVER = "never"

class HumanReviewPolicy(enum.StrEnum):
    """When a person reviews an evaluation."""
    ALWAYS = "always"
    ON_FAILURE = "on_failure"
    ON_LOW_CONFIDENCE = "on_low_confidence"
    NEVER = "never"
