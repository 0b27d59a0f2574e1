"""Edge evaluation: the success, failure and condition evaluators and `matches`, the one-comparison condition language."""
from typing import Any, Mapping

from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowEdgeInterface

__all__ = ["SuccessEdge", "FailureEdge", "ConditionEdge", "matches"]

class SuccessEdge(WorkflowEdgeInterface):
    """Follows an edge when its source node succeeded."""
    @property
    def type(self) -> str:
        """The edge type, a class constant."""
    async def evaluate(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> bool:
        """The node output's `success` flag."""

class FailureEdge(WorkflowEdgeInterface):
    """Follows an edge when its source node failed."""
    @property
    def type(self) -> str:
        """The edge type, a class constant."""
    async def evaluate(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> bool:
        """The negation of the node output's `success`."""

class ConditionEdge(WorkflowEdgeInterface):
    """Follows an edge when its condition holds over the context's channels, then variables, then the node's output (later ones win); without a condition, when the source node succeeded."""
    @property
    def type(self) -> str:
        """The edge type, a class constant."""
    async def evaluate(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> bool:
        """matches(edge.condition, scope); the node output's `success` when the edge has no condition."""

def matches(condition: str, values: Mapping[str, Any]) -> bool:
    """Tests one condition over a map. "key == expected" and "key != expected" compare str() of the value under the key (None when missing) with the expected text, quotes around it removed; a condition without == or != is the truth of the value under the whole text."""
