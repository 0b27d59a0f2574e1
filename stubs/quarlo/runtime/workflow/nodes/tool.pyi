"""The tool node: one tool run through the tool runtime as a workflow step."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["ToolNode"]

class ToolNode(WorkflowNodeInterface):
    """Runs "tool" nodes: config["tool"] with config["arguments"] resolved against the run, through the tool runtime, granting the permissions listed in config["permissions"] (none when absent); output {"output", "tool", "latency_ms"}, success as the tool runtime reports it."""
    def __init__(self, tools: Any = None) -> None: ...
    @property
    def _tools(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"tool"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs the tool and reports its output, name and latency; the tool runtime's refusals propagate."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when config["tool"] is present and not empty."""
