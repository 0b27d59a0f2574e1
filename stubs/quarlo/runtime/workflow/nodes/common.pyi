"""The helpers of the workflow node executors: reference resolution, the failed node output and the run's name scope."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext

__all__ = ["MissingKeyError", "resolve", "fail", "scope"]

MissingKeyError = KeyError

def resolve(value: Any, context: WorkflowContext) -> Any:
    """The value with its context references replaced: a text beginning with "$input.", "$var.", "$state.",
    "$channels." or "$nodes." gives the value stored under the rest of the text (for "$nodes.", the node
    name up to the first dot, then the key in that node's output); dicts and lists are rebuilt with every
    value resolved; anything else is returned as it is. MissingKeyError (KeyError) names a missing key."""
def fail(node: NodeDefinition, message: str) -> NodeOutput:
    """A NodeOutput for the node with success False and `message` as its error."""
def scope(context: WorkflowContext) -> dict[str, Any]:
    """A new dict: the run's input, then its variables laid over it."""
