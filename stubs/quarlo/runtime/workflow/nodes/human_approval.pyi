"""The human-approval node: a gate that waits for an approval in the run's scope."""
from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["HumanApprovalNode"]

class HumanApprovalNode(WorkflowNodeInterface):
    """Runs "human_approval" nodes: the value under config["approval_key"] (default "approved") in the run's scope approves (true), rejects (false or None) or, when absent, makes the node wait for a resume."""
    @property
    def node_type(self) -> str:
        """"human_approval"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Approved: success with {"approved": True}; rejected: a failure with {"approved": False}; no approval yet: a waiting output with {"approved": None, "status": "pending"}."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True: every configuration is accepted."""
