from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["DecisionNode"]

class DecisionNode(WorkflowNodeInterface):
    @property
    def node_type(self) -> str: ...
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput: ...
    async def validate(self, node: NodeDefinition) -> bool: ...
