"""ContextCollector: assembles a reflection context from a run's outcome and sub-contexts."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import (
    AgentContext,
    ExecutionResult,
    GoalContext,
    KnowledgeContext,
    MemoryContext,
    ReflectionContext,
    ToolContext,
)

class ContextCollector:
    """Builds a ReflectionContext (extract) and attaches sub-contexts to it (enrich). Values
    are stored as given, by reference. Holds no state."""
    def __init__(self) -> None: ...
    async def extract(self, execution_id: str, execution_result: ExecutionResult, reflection_type: ReflectionType) -> ReflectionContext:
        """A new ReflectionContext with the three values, no sub-context and empty metadata. Never suspends."""
    async def enrich(self, context: ReflectionContext, goal: GoalContext | None = None, agent: AgentContext | None = None, tools: ToolContext | None = None, knowledge: KnowledgeContext | None = None, memory: MemoryContext | None = None) -> ReflectionContext:
        """Sets each sub-context given (not None) on `context` and returns that same context. Never suspends."""
