"""Guards over the workflow and node statuses: the allowed transitions and the two state machines."""
from quarlo.runtime.workflow.contracts import NodeStatus, WorkflowStatus

__all__ = ["WORKFLOW_TRANSITIONS", "NODE_TRANSITIONS", "WorkflowStateMachine", "NodeStateMachine"]

WORKFLOW_TRANSITIONS: dict[WorkflowStatus, set[WorkflowStatus]]
NODE_TRANSITIONS: dict[NodeStatus, set[NodeStatus]]

class WorkflowStateMachine:
    """The status of one workflow run, starting at created; refuses every change WORKFLOW_TRANSITIONS does not allow with ValueError."""
    def __init__(self) -> None: ...
    @property
    def status(self) -> WorkflowStatus:
        """The current WorkflowStatus."""
    def transition(self, new_status: WorkflowStatus) -> None:
        """Moves to `new_status` when the table allows it; otherwise raises ValueError and keeps the status."""

class NodeStateMachine:
    """The status of one node, starting at pending; refuses every change NODE_TRANSITIONS does not allow with ValueError."""
    def __init__(self) -> None: ...
    @property
    def status(self) -> NodeStatus:
        """The current NodeStatus."""
    def transition(self, new_status: NodeStatus) -> None:
        """Moves to `new_status` when the table allows it; otherwise raises ValueError and keeps the status."""
