"""The sub-workflow node: a whole workflow run as one node, on the caller's engine, under a depth limit."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext, WorkflowDefinition
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry

__all__ = ["SubworkflowNode"]

_DEPTH_KEY: str

class SubworkflowNode(WorkflowNodeInterface):
    """Runs "subworkflow" nodes: config["definition"] (a definition dict) or config["workflow"] (a name in the registry, optionally with config["version"]) with config["input"] resolved against the caller, as a child run on the same engine; output {"output", "status"}, success when the child completed."""
    def __init__(self, engine: Any, registry: InMemoryWorkflowRegistry | None = None, max_depth: int = 10) -> None: ...
    @property
    def _engine(self) -> Any: ...
    @property
    def _registry(self) -> InMemoryWorkflowRegistry | None: ...
    @property
    def _max_depth(self) -> int: ...
    @property
    def node_type(self) -> str:
        """"subworkflow"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs the child workflow and reports its output and status; fails on the depth limit, a missing definition, an unresolved input reference or a child run that does not complete."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when "workflow" or "definition" is present and non-empty."""
    async def _resolve_def(self, node: NodeDefinition) -> WorkflowDefinition | None: ...
