"""The decision node: a condition over the run's channels, scope and node outputs, reported as `decision`."""
from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["DecisionNode"]

class DecisionNode(WorkflowNodeInterface):
    """Runs "decision" nodes: config["condition"] tested with `matches` over the channels, then the run's scope, then every node output (later ones win); the output holds `decision` and the condition."""
    @property
    def node_type(self) -> str:
        """"decision"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """A successful NodeOutput with {"decision": bool, "condition": the condition}; a failed one when the config has no "condition"."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when config["condition"] is present and true."""
