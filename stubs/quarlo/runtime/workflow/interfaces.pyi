"""The abstract contracts of the workflow area: runtime, engine, node executor, edge router, registry and checkpoint store."""
import abc
from typing import Any, AsyncIterator

from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowChunk,
                                               WorkflowContext, WorkflowDefinition, WorkflowDescriptor,
                                               WorkflowInstance, WorkflowRequest, WorkflowResult, WorkflowStatus)

__all__ = ["WorkflowRuntimeInterface", "WorkflowEngineInterface", "WorkflowNodeInterface", "WorkflowEdgeInterface",
           "WorkflowRegistryInterface", "WorkflowCheckpointInterface"]

class WorkflowRuntimeInterface(abc.ABC):
    """The facade through which an application runs registered workflows."""
    @abc.abstractmethod
    async def execute(self, request: WorkflowRequest) -> WorkflowResult:
        """Runs the request to its end; a WorkflowResult."""
    @abc.abstractmethod
    def stream(self, request: WorkflowRequest) -> AsyncIterator[WorkflowChunk]:
        """Runs the request and streams its WorkflowChunk events (an asynchronous stream, not awaited)."""
    @abc.abstractmethod
    async def start(self, workflow_name: str, input: dict[str, Any] | None = None) -> WorkflowInstance:
        """Begins a run without waiting for it; its WorkflowInstance."""
    @abc.abstractmethod
    async def pause(self, workflow_id: str) -> None:
        """Pauses the run."""
    @abc.abstractmethod
    async def resume(self, workflow_id: str, input: dict[str, Any] | None = None) -> WorkflowResult | None:
        """Continues a paused or waiting run; a WorkflowResult or None."""
    @abc.abstractmethod
    async def cancel(self, workflow_id: str) -> None:
        """Cancels the run."""
    @abc.abstractmethod
    async def get_status(self, workflow_id: str) -> WorkflowStatus:
        """The run's current WorkflowStatus."""
    @abc.abstractmethod
    async def health_check(self) -> bool:
        """True when the runtime is usable."""

class WorkflowEngineInterface(abc.ABC):
    """The scheduler that runs the graph of one workflow definition."""
    @abc.abstractmethod
    async def execute_workflow(self, definition: WorkflowDefinition, context: WorkflowContext) -> WorkflowResult:
        """Runs every node of the definition in the context; a WorkflowResult."""
    @abc.abstractmethod
    async def execute_node(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs one node; its NodeOutput."""
    @abc.abstractmethod
    async def route_edge(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> bool:
        """True when the edge is followed once its source node produced `node_output`."""

class WorkflowNodeInterface(abc.ABC):
    """The executor of one node kind."""
    @property
    @abc.abstractmethod
    def node_type(self) -> str:
        """The node kind this executor runs, a constant of the class."""
    @abc.abstractmethod
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Runs the node once; its NodeOutput."""
    @abc.abstractmethod
    async def validate(self, node: NodeDefinition) -> bool:
        """False when the node cannot run; checked once before its first attempt."""

class WorkflowEdgeInterface(abc.ABC):
    """The router of one edge type."""
    @property
    @abc.abstractmethod
    def type(self) -> str:
        """The edge type this router decides, a constant of the class."""
    @abc.abstractmethod
    async def evaluate(self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext) -> bool:
        """True when the edge is followed."""

class WorkflowRegistryInterface(abc.ABC):
    """The store of workflow definitions by name and version."""
    @abc.abstractmethod
    async def register(self, definition: WorkflowDefinition) -> None:
        """Stores the definition under its name and version."""
    @abc.abstractmethod
    async def get(self, name: str, version: str | None = None) -> WorkflowDefinition | None:
        """The definition of that name and version (the one registered last without a version), or None."""
    @abc.abstractmethod
    async def list_workflows(self, tag: str | None = None, category: str | None = None,
                             enabled: bool = True) -> list[WorkflowDescriptor]:
        """One WorkflowDescriptor per workflow name, narrowed by tag, category and enabled."""

class WorkflowCheckpointInterface(abc.ABC):
    """The store of saved run states, as the workflow runtime calls it: every operation takes a keyword-only
    tenant_id (None: a system call, made without the keyword), and a run of a tenant is refused before it
    starts unless save_checkpoint takes it. Besides the four abstract operations the runtime uses two that
    a store may offer: list_checkpoints(workflow_id, *, tenant_id=None), the run's checkpoint ids oldest
    first, read before a run under a workflow id the caller gave; and
    save_checkpoint_if_latest(workflow_id, state, latest, *, tenant_id=None), which saves only while the
    run's latest checkpoint id is still `latest` (None: while it has none) and returns None otherwise, the
    check and the write one step. With it, a cancelled run's writes give way to a later writer's, and no run
    writes after another runtime's completed state."""
    @abc.abstractmethod
    async def save_checkpoint(self, workflow_id: str, state: Any, *, tenant_id: str | None = None) -> str:
        """Keeps one more state of the run (as the tenant's); the new checkpoint's id."""
    @abc.abstractmethod
    async def load_checkpoint(self, checkpoint_id: str, *, tenant_id: str | None = None) -> Any:
        """The state saved under the id (the tenant's), or None."""
    @abc.abstractmethod
    async def load_latest(self, workflow_id: str, *, tenant_id: str | None = None) -> Any:
        """The run's state saved last (of the tenant), or None."""
    @abc.abstractmethod
    async def delete_checkpoints(self, workflow_id: str, *, tenant_id: str | None = None) -> int:
        """Removes the run's checkpoints (of the tenant); how many there were."""
