"""The memory node: store one memory or search memory as a workflow step."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["MemoryNode"]

def _scope(tenant_id: str | None) -> str: ...

class MemoryNode(WorkflowNodeInterface):
    """Runs "memory" nodes: "store" a record of config["content"] (type config["memory_type"], default "fact"), or "search" config["query"] (config["limit"], default 10); the operation is config["operation"] or follows from which of content and query is set. A run with a tenant acts in it alone."""
    def __init__(self, store: Any = None, search: Any = None, *, memory: Any = None) -> None: ...
    @property
    def _store(self) -> Any: ...
    @property
    def _search(self) -> Any: ...
    @property
    def _memory(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"memory"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Stores ({"id", "stored"}) or searches ({"results", "count"})."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when the operation can be determined."""
    def _operation(self, node: NodeDefinition) -> str | None: ...
