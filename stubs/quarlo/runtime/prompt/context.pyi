"""The context collector: the runtime object of a prompt execution to a PromptContext."""
from typing import Any

from quarlo.runtime.prompt.context_types import KnowledgeContext, MemoryContext, PromptContext

class ContextCollector:
    """Builds the PromptContext of one prompt execution from its runtime object."""
    def __init__(self) -> None: ...
    async def collect(self, runtime: Any) -> PromptContext:
        """The PromptContext of `runtime`: its knowledge and memory translated, its capability copied, the object itself kept as `runtime`."""

def _translate_knowledge(raw: Any) -> KnowledgeContext | None: ...
def _translate_memory(raw: Any) -> MemoryContext | None: ...
