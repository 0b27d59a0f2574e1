"""The knowledge node: search the knowledge base or ingest documents into it as a workflow step."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["KnowledgeNode"]

class KnowledgeNode(WorkflowNodeInterface):
    """Runs "knowledge" nodes: "search" (default) for config["query"] (output {"chunks", "count"}) or "ingest" of config["documents"] as source config["source_id"] (output {"source_id", "chunks_created"}), in the run's tenant, through the knowledge runtime."""
    def __init__(self, knowledge: Any = None) -> None: ...
    @property
    def _knowledge(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"knowledge"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Searches or ingests; configuration problems and runtime failures give a failed output."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when the operation's required keys are present and not empty."""
    async def _execute_search(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput: ...
    async def _execute_ingest(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput: ...
