"""The map node: one body run per list element, concurrently under an optional cap, results in order."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["MapNode"]

class MapNode(WorkflowNodeInterface):
    """Runs "map" nodes: config["body"] (a node form {"node_type", "config"} or a sub-workflow form {"subworkflow", "input"}) once per element of config["over"], each element under config["item_key"] (default "item") in its own context, at most config["max_concurrency"] at a time; output {"results": [...], "count": n} in element order."""
    def __init__(self, engine: Any) -> None: ...
    @property
    def _engine(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"map"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs the body once per element and returns {"results", "count"}, or the first failed element's error."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when "over" is non-empty, "body" is a dict naming a node_type or subworkflow, and max_concurrency (when given) is an integer of at least 1."""
