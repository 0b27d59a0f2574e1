from quarlo.context.base import AIContext, KnowledgeContext, MemoryContext, ToolContext, WorkflowContext

__all__ = ["ContextMerger"]

class ContextMerger:
    def merge(
        self, *, memory: MemoryContext | None = None, knowledge: KnowledgeContext | None = None,
        tools: ToolContext | None = None, workflow: WorkflowContext | None = None, user_input: str = "",
    ) -> AIContext: ...
