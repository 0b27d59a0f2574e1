"""Heuristic reflection: enumerations, errors and records, the default analysis components, the
registries, and the reflection runtime (ReflectionRuntime, its pipeline, history, policy manager and
observability). Nothing inside quarlo builds the runtime: an application constructs ReflectionRuntime
and awaits reflect() on a finished execution."""
from quarlo.runtime.reflection.types.enums import (
    ImprovementPriority as ImprovementPriority,
    ImprovementType as ImprovementType,
    IssueSeverity as IssueSeverity,
    IssueType as IssueType,
    ReflectionStatus as ReflectionStatus,
    ReflectionType as ReflectionType,
)
from quarlo.runtime.reflection.types.errors import (
    ReflectionAnalyzerError as ReflectionAnalyzerError,
    ReflectionBudgetExceededError as ReflectionBudgetExceededError,
    ReflectionError as ReflectionError,
    ReflectionNotFoundError as ReflectionNotFoundError,
    ReflectionStrategyError as ReflectionStrategyError,
    ReflectionTimeoutError as ReflectionTimeoutError,
)
from quarlo.runtime.reflection.types.models import (
    AgentContext as AgentContext,
    AnalysisResult as AnalysisResult,
    ExecutionResult as ExecutionResult,
    GoalContext as GoalContext,
    ImprovementProposal as ImprovementProposal,
    KnowledgeContext as KnowledgeContext,
    MemoryContext as MemoryContext,
    ReflectionChunk as ReflectionChunk,
    ReflectionContext as ReflectionContext,
    ReflectionIssue as ReflectionIssue,
    ReflectionMetrics as ReflectionMetrics,
    ReflectionPolicies as ReflectionPolicies,
    ReflectionRequest as ReflectionRequest,
    ReflectionResult as ReflectionResult,
    ResourceUsage as ResourceUsage,
    ToolContext as ToolContext,
    TriggerRule as TriggerRule,
)
from quarlo.runtime.reflection.confidence.calculator import (
    InMemoryConfidenceCalculator as InMemoryConfidenceCalculator,
)
from quarlo.runtime.reflection.context.manager import (
    InMemoryReflectionContextManager as InMemoryReflectionContextManager,
)
from quarlo.runtime.reflection.detection.improvement_generator import (
    InMemoryImprovementGenerator as InMemoryImprovementGenerator,
)
from quarlo.runtime.reflection.detection.issue_detector import (
    InMemoryIssueDetector as InMemoryIssueDetector,
)
from quarlo.runtime.reflection.registry.analyzer_registry import (
    InMemoryAnalyzerRegistry as InMemoryAnalyzerRegistry,
)
from quarlo.runtime.reflection.registry.reflection_registry import (
    InMemoryReflectionRegistry as InMemoryReflectionRegistry,
)
from quarlo.runtime.reflection.registry.strategy_registry import (
    InMemoryStrategyRegistry as InMemoryStrategyRegistry,
)
from quarlo.runtime.reflection.history.manager import InMemoryReflectionHistoryManager as InMemoryReflectionHistoryManager
from quarlo.runtime.reflection.observability import ReflectionObservability as ReflectionObservability
from quarlo.runtime.reflection.pipeline.pipeline import ReflectionPipeline as ReflectionPipeline
from quarlo.runtime.reflection.policies.manager import InMemoryReflectionPolicyManager as InMemoryReflectionPolicyManager
from quarlo.runtime.reflection.runtime import ReflectionRuntime as ReflectionRuntime

__all__ = [
    "ImprovementPriority",
    "ImprovementType",
    "IssueSeverity",
    "IssueType",
    "ReflectionStatus",
    "ReflectionType",
    "ReflectionAnalyzerError",
    "ReflectionBudgetExceededError",
    "ReflectionError",
    "ReflectionNotFoundError",
    "ReflectionStrategyError",
    "ReflectionTimeoutError",
    "AgentContext",
    "AnalysisResult",
    "ExecutionResult",
    "GoalContext",
    "ImprovementProposal",
    "KnowledgeContext",
    "MemoryContext",
    "ReflectionChunk",
    "ReflectionContext",
    "ReflectionIssue",
    "ReflectionMetrics",
    "ReflectionPolicies",
    "ReflectionRequest",
    "ReflectionResult",
    "ResourceUsage",
    "ToolContext",
    "TriggerRule",
    "InMemoryConfidenceCalculator",
    "InMemoryReflectionContextManager",
    "InMemoryImprovementGenerator",
    "InMemoryIssueDetector",
    "InMemoryReflectionHistoryManager",
    "ReflectionObservability",
    "ReflectionPipeline",
    "InMemoryReflectionPolicyManager",
    "InMemoryAnalyzerRegistry",
    "InMemoryReflectionRegistry",
    "InMemoryStrategyRegistry",
    "ReflectionRuntime",
]
