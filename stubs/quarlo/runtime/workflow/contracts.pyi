"""The workflow records: node, edge and workflow definitions with their dictionary form, the run and node statuses, and the records of a run (request, context, node outputs and states, usage, result, failure record, streamed events, instances and listing rows)."""
import enum
from typing import Any, Self

__all__ = ["NodeDefinition", "EdgeDefinition", "WorkflowDefinition", "WorkflowStatus", "NodeStatus", "WorkflowError",
           "WorkflowRequest", "WorkflowContext", "NodeOutput", "NodeState", "NodeUsage", "WorkflowUsage",
           "WorkflowResult", "WorkflowChunk", "WorkflowInstance", "WorkflowDescriptor"]

class WorkflowStatus(enum.StrEnum):
    """The status of a workflow run."""
    CREATED = "created"
    QUEUED = "queued"
    RUNNING = "running"
    WAITING = "waiting"
    PAUSED = "paused"
    CHECKPOINTED = "checkpointed"
    COMPLETED = "completed"
    FAILED = "failed"
    CANCELLED = "cancelled"
    ARCHIVED = "archived"

class NodeStatus(enum.StrEnum):
    """The status of one node of a workflow run."""
    PENDING = "pending"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    SKIPPED = "skipped"
    WAITING = "waiting"
    RETRYING = "retrying"

class NodeDefinition:
    """One step of a workflow graph. It runs when the first of its incoming edges fires (see WorkflowDefinition). `dependencies` orders nothing: the record, from_dict and WorkflowRuntime.register_workflow accept it, and a run of a definition in which a node declares dependencies is refused only when it starts: it ends FAILED, before any node runs, with the error code "UNSUPPORTED_DEPENDENCIES". Declare an EdgeDefinition(source=..., target=...) for each instead."""
    name: str
    node_type: str
    config: dict[str, Any]
    timeout: float | None
    retry_policy: dict[str, Any] | None
    compensation: dict[str, Any] | None
    dependencies: list[str]
    max_visits: int
    metadata: dict[str, Any]
    def __init__(self, name: str, node_type: str, config: dict[str, Any] = ..., timeout: float | None = None,
                 retry_policy: dict[str, Any] | None = None, compensation: dict[str, Any] | None = None,
                 dependencies: list[str] = ..., max_visits: int = 1, metadata: dict[str, Any] = ...) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The dictionary form: all nine fields by name, in field order, values as they are."""
    @classmethod
    def from_dict(cls, data: dict[str, Any]) -> Self:
        """A node from its dictionary form; KeyError when "name" or "node_type" is missing."""

class EdgeDefinition:
    """A directed, typed connection from one node to another. edge_type "success" (the default) is followed when the source node succeeded, "failure" when it failed, "condition" when `condition` holds; a type the engine has no router for is followed like "success". An edge whose target is no node of the workflow queues nothing, and one whose source is no node is never followed, yet it still counts as an incoming edge of its target. `condition` is one == or != test of a value's text, not the policy condition language."""
    source: str
    target: str
    edge_type: str
    condition: str | None
    config: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, source: str, target: str, edge_type: str = "success", condition: str | None = None,
                 config: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The dictionary form: all six fields by name, in field order, values as they are."""
    @classmethod
    def from_dict(cls, data: dict[str, Any]) -> Self:
        """An edge from its dictionary form; KeyError when "source" or "target" is missing."""

class WorkflowDefinition:
    """A workflow graph with its channels, limits and catalogue data. Nothing checks the graph, not the constructor, from_dict or WorkflowRuntime.register_workflow: an edge to or from a name that is no node, an edge_type without a router (followed like "success") and a node_type without an executor (the node fails when it is reached, with "no executor registered for node_type '...'") are all accepted. A run starts at every node that no edge from another node leads to, so a misspelt name changes the run without an error: when an edge's target is misspelt, the node it was meant for has no incoming edge and starts at once; when the source of a node's only incoming edge is misspelt, the node never runs (it is counted in nodes_skipped, and the run completes). Ordering is edge-driven: a node runs as soon as one of its incoming edges fires, and nothing waits for the others, so a node that edges from several nodes lead to runs when the first of them fires (before a longer branch ends, and before a human_approval node among its sources is approved)."""
    name: str
    version: str
    description: str
    nodes: list[NodeDefinition]
    edges: list[EdgeDefinition]
    input_schema: dict[str, Any] | None
    output_schema: dict[str, Any] | None
    variables: dict[str, Any]
    tags: list[str]
    category: str | None
    enabled: bool
    max_concurrency: int | None
    channels: dict[str, str]
    channel_defaults: dict[str, Any]
    max_total_visits: int | None
    metadata: dict[str, Any]
    def __init__(self, name: str, version: str, description: str, nodes: list[NodeDefinition],
                 edges: list[EdgeDefinition], input_schema: dict[str, Any] | None = None,
                 output_schema: dict[str, Any] | None = None, variables: dict[str, Any] = ...,
                 tags: list[str] = ..., category: str | None = None, enabled: bool = True,
                 max_concurrency: int | None = None, channels: dict[str, str] = ...,
                 channel_defaults: dict[str, Any] = ..., max_total_visits: int | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The dictionary form: all sixteen fields by name, nodes and edges as lists of their own forms."""
    @classmethod
    def from_dict(cls, data: dict[str, Any]) -> Self:
        """A workflow from its dictionary form, nodes read before edges; KeyError when a required key is missing, TypeError when data, "nodes" or "edges" has the wrong shape."""

class WorkflowError:
    """The failure record of a run (a record, not an exception)."""
    code: str
    message: str
    node_name: str | None
    details: dict[str, Any]
    def __init__(self, code: str, message: str, node_name: str | None = None,
                 details: dict[str, Any] = ...) -> None: ...

class WorkflowRequest:
    """What a caller asks to run."""
    workflow_name: str
    workflow_version: str | None
    input: dict[str, Any]
    user_id: str | None
    session_id: str | None
    tenant_id: str | None
    timeout: float
    checkpoint_interval: float
    metadata: dict[str, Any] | None
    def __init__(self, workflow_name: str, workflow_version: str | None = None, input: dict[str, Any] = ...,
                 user_id: str | None = None, session_id: str | None = None, tenant_id: str | None = None,
                 timeout: float = 600.0, checkpoint_interval: float = 30.0,
                 metadata: dict[str, Any] | None = None) -> None: ...

class WorkflowContext:
    """The shared state of one workflow run."""
    workflow_id: str
    workflow_name: str
    input: dict[str, Any]
    variables: dict[str, Any]
    channels: dict[str, Any]
    node_outputs: dict[str, NodeOutput]
    user_id: str | None
    session_id: str | None
    tenant_id: str | None
    extensions: dict[str, Any]
    def __init__(self, workflow_id: str, workflow_name: str, input: dict[str, Any], variables: dict[str, Any] = ...,
                 channels: dict[str, Any] = ..., node_outputs: dict[str, NodeOutput] = ...,
                 user_id: str | None = None, session_id: str | None = None, tenant_id: str | None = None,
                 extensions: dict[str, Any] = ...) -> None: ...

class NodeOutput:
    """What one execution of a node produced."""
    node_name: str
    success: bool
    output: dict[str, Any]
    error: str | None
    duration_ms: float
    waiting: bool
    metadata: dict[str, Any]
    def __init__(self, node_name: str, success: bool, output: dict[str, Any] = ..., error: str | None = None,
                 duration_ms: float = 0.0, waiting: bool = False, metadata: dict[str, Any] = ...) -> None: ...

class NodeState:
    """Where one node stands in a run."""
    node_name: str
    status: NodeStatus
    output: NodeOutput | None
    started_at: float | None
    completed_at: float | None
    retry_count: int
    error: str | None
    def __init__(self, node_name: str, status: NodeStatus, output: NodeOutput | None = None,
                 started_at: float | None = None, completed_at: float | None = None, retry_count: int = 0,
                 error: str | None = None) -> None: ...

class NodeUsage:
    """Usage counters of one node."""
    tokens: int
    cost: float
    duration_ms: float
    def __init__(self, tokens: int = 0, cost: float = 0.0, duration_ms: float = 0.0) -> None: ...

class WorkflowUsage:
    """Usage counters of one run; durations in milliseconds."""
    total_nodes_executed: int
    total_duration_ms: float
    total_tokens: int
    total_cost: float
    node_usage: dict[str, Any]
    def __init__(self, total_nodes_executed: int = 0, total_duration_ms: float = 0.0, total_tokens: int = 0,
                 total_cost: float = 0.0, node_usage: dict[str, Any] = ...) -> None: ...

class WorkflowResult:
    """The outcome of a workflow run. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    workflow_name: str
    workflow_version: str
    output: dict[str, Any]
    status: WorkflowStatus
    nodes_executed: int
    nodes_succeeded: int
    nodes_failed: int
    nodes_skipped: int
    total_duration_ms: float
    usage: WorkflowUsage
    cost: float
    checkpoint_id: str | None
    error: WorkflowError | None
    metadata: dict[str, Any]
    def __init__(self, workflow_name: str, workflow_version: str, output: dict[str, Any], status: WorkflowStatus,
                 nodes_executed: int, nodes_succeeded: int, nodes_failed: int, nodes_skipped: int,
                 total_duration_ms: float, usage: WorkflowUsage, cost: float, checkpoint_id: str | None = None,
                 error: WorkflowError | None = None, metadata: dict[str, Any] = ...) -> None: ...

class WorkflowChunk:
    """One event streamed while a run goes on."""
    event_type: str
    workflow_id: str
    node_name: str | None
    status: WorkflowStatus | None
    node_status: NodeStatus | None
    output: dict[str, Any] | None
    error: str | None
    timestamp: float
    def __init__(self, event_type: str, workflow_id: str, node_name: str | None = None,
                 status: WorkflowStatus | None = None, node_status: NodeStatus | None = None,
                 output: dict[str, Any] | None = None, error: str | None = None, timestamp: float = 0.0) -> None: ...

class WorkflowInstance:
    """A live or checkpointed workflow run."""
    workflow_id: str
    workflow_name: str
    workflow_version: str
    status: WorkflowStatus
    input: dict[str, Any]
    output: dict[str, Any]
    node_states: dict[str, NodeState]
    channels: dict[str, Any]
    visits: dict[str, int]
    context: WorkflowContext | None
    checkpoint_id: str | None
    created_at: float
    updated_at: float
    completed_at: float | None
    error: WorkflowError | None
    metadata: dict[str, Any]
    def __init__(self, workflow_id: str, workflow_name: str, workflow_version: str, status: WorkflowStatus,
                 input: dict[str, Any], output: dict[str, Any] = ..., node_states: dict[str, NodeState] = ...,
                 channels: dict[str, Any] = ..., visits: dict[str, int] = ..., context: WorkflowContext | None = None,
                 checkpoint_id: str | None = None, created_at: float = 0.0, updated_at: float = 0.0,
                 completed_at: float | None = None, error: WorkflowError | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...

class WorkflowDescriptor:
    """One row of a listing of registered workflows."""
    name: str
    version: str
    description: str
    tags: list[str]
    category: str | None
    enabled: bool
    node_count: int
    created_at: float
    updated_at: float
    def __init__(self, name: str, version: str, description: str, tags: list[str], category: str | None,
                 enabled: bool, node_count: int, created_at: float, updated_at: float) -> None: ...
