"""The workflow engine (batched run loop, node execution with retries and time-outs, edge routing) and the run control that pauses, resumes and cancels one run."""
import asyncio
from typing import Any, Awaitable, Callable, Mapping

from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, NodeState, WorkflowChunk,
                                               WorkflowContext, WorkflowDefinition, WorkflowResult)

__all__ = ["WorkflowEngine", "WorkflowControl", "EventCallback"]

EventCallback = Callable[[WorkflowChunk], Awaitable[None]]

async def _emit(on_event: EventCallback | None, chunk: WorkflowChunk) -> None: ...

class WorkflowControl:
    """The pause, resume and cancel handle of one run; the run consults it between batches."""
    cancelled: bool
    def __init__(self) -> None: ...
    @property
    def _resume(self) -> asyncio.Event: ...
    @property
    def paused(self) -> bool:
        """True while the run is to wait (its flag is clear)."""
    def pause(self) -> None:
        """Holds the run at its next consultation."""
    def resume(self) -> None:
        """Lets the run go on; releases every waiter."""
    def cancel(self) -> None:
        """Marks the run cancelled and releases a paused run so that it sees it."""
    async def wait_if_paused(self) -> None:
        """Returns at once while the run may go on, else when it is resumed or cancelled."""

class WorkflowEngine:
    """Runs workflow graphs: ready nodes in batches, finished nodes routed along their edges, with visit limits, retries, time-outs and run events."""
    def __init__(self, node_executors: dict[str, Any] | None = None, edge_routers: dict[str, Any] | None = None,
                 max_concurrency: int | None = None) -> None: ...
    @property
    def _node_executors(self) -> dict[str, Any]: ...
    @property
    def _edge_routers(self) -> dict[str, Any]: ...
    @property
    def _max_concurrency(self) -> int | None: ...
    async def execute_workflow(self, definition: WorkflowDefinition, context: WorkflowContext,
                               control: WorkflowControl | None = None,
                               resume_from: dict[str, dict[str, Any]] | None = None,
                               resume_visits: dict[str, int] | None = None,
                               on_event: EventCallback | None = None) -> WorkflowResult:
        """Runs the definition in the context from its entry nodes to its end and returns the WorkflowResult. Rejected definitions, node failures and the visit budget are reported in the result; errors of the callback, routers and reducers propagate."""
    @staticmethod
    def _eligible(target: str, nodes_by_name: Mapping[str, NodeDefinition], visits: Mapping[str, int],
                  queued: set[str]) -> bool: ...
    @staticmethod
    def _resolve_writes(name: str, writes: Any,
                        context: WorkflowContext) -> tuple[dict[str, Any] | None, NodeOutput | None]: ...
    async def _run_node(self, node: NodeDefinition, context: WorkflowContext, node_states: dict[str, NodeState],
                        on_event: EventCallback | None) -> NodeOutput: ...
    async def execute_node(self, node: NodeDefinition, context: WorkflowContext,
                           on_event: EventCallback | None = None) -> NodeOutput:
        """Runs one node through its executor: validation, time-out and retries with back-off; its NodeOutput."""
    async def _attempt(self, executor: Any, node: NodeDefinition, context: WorkflowContext) -> NodeOutput: ...
    def register_executor(self, executor: Any) -> None:
        """Stores the executor under its node_type, replacing one stored there."""
    async def route_edge(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> Any:
        """Whether the edge fires for the node output: its router's answer, or the output's success when the edge type has no router."""
