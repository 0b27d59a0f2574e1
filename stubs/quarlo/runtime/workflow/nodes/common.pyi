from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext

__all__ = ["MissingKeyError", "resolve", "fail", "scope"]

MissingKeyError = KeyError

def resolve(value: Any, context: WorkflowContext) -> Any: ...
def fail(node: NodeDefinition, message: str) -> NodeOutput: ...
def scope(context: WorkflowContext) -> dict[str, Any]: ...
