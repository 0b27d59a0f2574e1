"""The agent node: one agent run through the agent runtime as a workflow step."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["AgentNode"]

class AgentNode(WorkflowNodeInterface):
    """Runs "agent" nodes: config["input"] resolved against the run and sent as text to the agent runtime (loop config["agent"], default "chat"; config["max_iterations"], default 10); output {"output", "status", "iterations"}, success when the agent completed."""
    def __init__(self, agents: Any = None) -> None: ...
    @property
    def _agents(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"agent"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs the agent and reports its answer, status and iterations."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when config["input"] is present and not empty."""
