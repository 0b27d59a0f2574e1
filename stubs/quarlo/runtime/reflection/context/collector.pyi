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
    def __init__(self) -> None: ...
    async def extract(self, execution_id: str, execution_result: ExecutionResult, reflection_type: ReflectionType) -> ReflectionContext: ...
    async def enrich(self, context: ReflectionContext, goal: GoalContext | None = None, agent: AgentContext | None = None, tools: ToolContext | None = None, knowledge: KnowledgeContext | None = None, memory: MemoryContext | None = None) -> ReflectionContext: ...
