"""The context merger: one AIContext from separately built parts."""
from quarlo.context.base import AIContext, KnowledgeContext, MemoryContext, ToolContext, WorkflowContext

__all__ = ["ContextMerger"]

class ContextMerger:
    """Assembles an AIContext from a memory, knowledge, tool and workflow part and the user input; missing parts become new empty ones."""
    def merge(
        self, *, memory: MemoryContext | None = None, knowledge: KnowledgeContext | None = None,
        tools: ToolContext | None = None, workflow: WorkflowContext | None = None, user_input: str = "",
    ) -> AIContext:
        """A new AIContext holding the given parts themselves (not copies), new empty parts for the others, a new conversation part and empty metadata."""
