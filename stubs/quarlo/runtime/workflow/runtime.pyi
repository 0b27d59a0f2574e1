"""The workflow runtime: the catalogue of workflow definitions and the runs of them (foreground, background and streamed), with pause, resume and cancel by workflow id and checkpoints."""
import asyncio
from typing import Any, AsyncIterator

from quarlo.runtime.workflow.contracts import (WorkflowChunk, WorkflowDefinition, WorkflowDescriptor,
                                               WorkflowInstance, WorkflowRequest, WorkflowResult)
from quarlo.runtime.workflow.engine import EventCallback, WorkflowControl, WorkflowEngine
from quarlo.runtime.workflow.interfaces import WorkflowCheckpointInterface
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry

__all__ = ["WorkflowRuntime"]

class WorkflowRuntime:
    """Registers workflow definitions and runs them: in the foreground, in the background or as a stream of events, with pause, resume and cancel by workflow id and a checkpoint after every completed node and at the end of each run. The runtime keeps every run's instance for its own life: build one per unit of work in a long-running service, with SQLite checkpoints, and resume waiting runs from them."""
    def __init__(self, registry: InMemoryWorkflowRegistry | None = None,
                 checkpoint_manager: WorkflowCheckpointInterface | None = None, engine: WorkflowEngine | None = None,
                 provider: Any = None, agents: Any = None, tools: Any = None, models: Any = None, prompts: Any = None,
                 memory_store: Any = None, memory_search: Any = None, memory: Any = None, knowledge: Any = None,
                 middleware: Any = None) -> None: ...
    @property
    def _middleware(self) -> Any: ...
    @property
    def _registry(self) -> InMemoryWorkflowRegistry: ...
    @property
    def _checkpoint_manager(self) -> WorkflowCheckpointInterface: ...
    @property
    def _engine(self) -> WorkflowEngine: ...
    @property
    def _instances(self) -> dict[str, WorkflowInstance]: ...
    @property
    def _controls(self) -> dict[str, WorkflowControl]: ...
    @property
    def _tasks(self) -> dict[str, asyncio.Task[WorkflowResult]]: ...
    @property
    def _saves(self) -> set[asyncio.Task[Any]]:
        """The last checkpoints of cancelled runs still being written (tasks)."""
    async def execute(self, request: WorkflowRequest, resume_from: dict[str, dict[str, Any]] | None = None,
                      resume_visits: dict[str, int] | None = None,
                      on_event: EventCallback | None = None) -> WorkflowResult:
        """Runs the request to its end (through the middleware pipeline when it has members) and returns its WorkflowResult, with the id of the run's final checkpoint. WorkflowNotFoundError when no definition is registered under the name; ValueError when the request's workflow id belongs to another tenant's run; a run over its time-out returns a FAILED result, a cancelled one ends CANCELLED. When another runtime completed the same run first and this completion gave way, the result is that run as stored (its output and checkpoint id), with metadata["completed_elsewhere"] True."""
    async def _execute_impl(self, request: WorkflowRequest, resume_from: dict[str, dict[str, Any]] | None = None,
                            resume_visits: dict[str, int] | None = None,
                            on_event: EventCallback | None = None) -> WorkflowResult: ...
    def stream(self, request: WorkflowRequest) -> AsyncIterator[WorkflowChunk]:
        """Runs the request when first iterated and yields its WorkflowChunk events as they happen; closing the stream early cancels the run."""
    async def start(self, workflow_name: str, input: dict[str, Any] | None = None, *, tenant_id: str | None = None,
                    user_id: str | None = None) -> WorkflowInstance:
        """Queues a run in the background, as a run of the tenant and user, and returns its live WorkflowInstance at once."""
    async def pause(self, workflow_id: str, *, tenant_id: str | None = None) -> None:
        """Holds an executing run before its next batch; its instance shows PAUSED. With a tenant, only that tenant's runs."""
    async def resume(self, workflow_id: str, input: dict[str, Any] | None = None, *,
                     tenant_id: str | None = None) -> WorkflowResult | None:
        """Lets a paused run go on (None), or re-runs a WAITING run from its record or latest checkpoint with `input` laid over its input, as its own tenant and user (that run's WorkflowResult); None otherwise. With a tenant, only that tenant's runs. A run the runtime does not hold is rebuilt from its latest checkpoint and kept, whatever its status: for a run a killed process left RUNNING, resume answers None, and execute() with the run's workflow_id in the request metadata and resume_from=<rebuilt>.output, resume_visits=<rebuilt>.visits then goes on from the last completed node with the channels kept."""
    async def cancel(self, workflow_id: str, *, tenant_id: str | None = None) -> None:
        """Stops an executing run before its next batch; it ends CANCELLED. With a tenant, only that tenant's runs."""
    async def get_status(self, workflow_id: str, *, tenant_id: str | None = None) -> WorkflowInstance | WorkflowDefinition | None:
        """The run's live WorkflowInstance (with a tenant, only that tenant's runs); else the latest definition registered under that name; else None."""
    async def register_workflow(self, definition: WorkflowDefinition) -> None:
        """Files the definition in the catalogue, replacing one of the same name and version. The definition is taken as it stands: edges naming no node, edge types without a router and node types without an executor are not refused (see WorkflowDefinition for what they do to a run)."""
    async def definition(self, name: str, version: str | None = None) -> WorkflowDefinition | None:
        """The definition registered last under the name (or under name and version), or None."""
    async def definitions(self, tag: str | None = None, category: str | None = None,
                          enabled: bool = True) -> list[WorkflowDescriptor]:
        """One WorkflowDescriptor per registered name, narrowed by tag, category and enabled."""
    async def health_check(self) -> bool:
        """True."""
