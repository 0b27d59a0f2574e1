"""Checkpoints of workflow runs: the checkpoint state of an instance and back, and the in-memory and SQLite checkpoint stores."""
from typing import Any

from quarlo.runtime.workflow.contracts import WorkflowInstance
from quarlo.runtime.workflow.interfaces import WorkflowCheckpointInterface

__all__ = ["checkpoint_state", "instance_from_state", "InMemoryCheckpointManager", "SQLiteCheckpointManager"]

def checkpoint_state(instance: WorkflowInstance) -> dict[str, Any]:
    """The checkpoint state of a WorkflowInstance: a new dict with workflow_id, workflow_name, workflow_version,
    status (its text), input, node_outputs, channels, visits, waiting_nodes, created_at and updated_at."""
def instance_from_state(state: dict[str, Any]) -> WorkflowInstance:
    """A new WorkflowInstance rebuilt from a checkpoint state. KeyError names a missing required key; ValueError
    for a status text that is no WorkflowStatus value."""

class InMemoryCheckpointManager(WorkflowCheckpointInterface):
    """Checkpoints held in process memory. Every checkpoint of every run stays until delete_checkpoints removes
    it. A state is frozen when it is saved, outside the collector's walk and sharing what it has in common with
    the workflow's previous checkpoint, so a save costs what changed since: every dict, list, tuple and set in it
    is held as it was at the save (one another thread changes meanwhile as it was before the change or after
    it, whole), and a later change to the state never reaches the checkpoint; a load gives a new state equal to
    the one saved, of new containers. Held by reference, the very objects, are subclasses of dict, list, tuple
    and set, and objects of other types: a subclass may carry attributes and behaviour of its own (a
    namedtuple's fields, a defaultdict's factory) that a plain container would lose, and a new one of its class
    could be made only by running its code, so a later change to one of them shows in the checkpoint; a
    frozenset, a str or a bytes cannot change. The checkpoints held may take at most max_bytes (default 1 GiB,
    roughly counted): a save past it raises WorkflowError (code "CHECKPOINT_STORE_FULL") naming the limit and
    the workflow, and stores nothing.

    Workflow and checkpoint ids are str (TypeError for anything else, None included).

    A subclass is called through its own methods. The workflow runtime writes through save_checkpoint_if_latest only where the class that defines it (first in the MRO) also defines save_checkpoint, or is a subclass of the one that does; a subclass that overrides save_checkpoint alone gets every write of a run through its save_checkpoint, in order within the runtime, and a cancelled run's writes then no longer give way to a later runtime's writes of the same run, nor a run's writes to another runtime's completed state of it: override save_checkpoint_if_latest too (over the same storage) to keep that. Before a run under a workflow id the caller gave, the runtime reads the run's latest checkpoint id through list_checkpoints; when a conditional write finds that another writer came first, it reads the newest checkpoint through list_checkpoints and load_checkpoint, and gives way when that state's "status" is "completed"."""
    def __init__(self, *, max_bytes: int | None = None) -> None: ...
    @property
    def _bytes(self) -> int: ...
    @property
    def _checkpoints(self) -> dict[str, Any]: ...
    @property
    def _by_workflow(self) -> dict[str, list[str]]: ...
    async def save_checkpoint(self, workflow_id: str, state: Any, *, tenant_id: str | None = None) -> str:
        """Keeps the state under a new id ("cp_" and 8 hex digits), as the tenant's checkpoint (a system checkpoint without one)."""
    async def save_checkpoint_if_latest(self, workflow_id: str, state: Any, latest: str | None, *,
                                        tenant_id: str | None = None) -> str | None:
        """Saves the state as save_checkpoint does, but only while the workflow's latest checkpoint (of the tenant) is still `latest` (None: while it has none); the new id, or None when another checkpoint was saved first (nothing is written then). The check and the write are one step, which no other writer comes between."""
    async def load_checkpoint(self, checkpoint_id: str, *, tenant_id: str | None = None) -> Any:
        """The state saved under the id, or None (also when it is another tenant's)."""
    async def load_latest(self, workflow_id: str, *, tenant_id: str | None = None) -> Any:
        """The workflow's most recently saved state (of the tenant), or None."""
    async def delete_checkpoints(self, workflow_id: str, *, tenant_id: str | None = None) -> int:
        """Removes the workflow's checkpoints (of the tenant); how many there were."""
    async def list_checkpoints(self, workflow_id: str, *, tenant_id: str | None = None) -> list[str]:
        """A new list of the workflow's checkpoint ids (of the tenant), oldest first."""

class SQLiteCheckpointManager(WorkflowCheckpointInterface):
    """Checkpoints as rows of the SQLite table workflow_checkpoints (JSON text, as json.dumps writes it); one connection behind one lock, every statement on a worker thread. Database errors arrive as the sqlite3 module's exceptions, naming the file.

    Workflow and checkpoint ids are str (TypeError for anything else, None included).

    A subclass is called through its own methods. The workflow runtime writes through save_checkpoint_if_latest only where the class that defines it (first in the MRO) also defines save_checkpoint, or is a subclass of the one that does; a subclass that overrides save_checkpoint alone gets every write of a run through its save_checkpoint, in order within the runtime, and a cancelled run's writes then no longer give way to a later runtime's writes of the same run, nor a run's writes to another runtime's completed state of it: override save_checkpoint_if_latest too (over the same storage) to keep that. Before a run under a workflow id the caller gave, the runtime reads the run's latest checkpoint id through list_checkpoints; when a conditional write finds that another writer came first, it reads the newest checkpoint through list_checkpoints and load_checkpoint, and gives way when that state's "status" is "completed"."""
    def __init__(self, path: str = ":memory:") -> None: ...
    @property
    def _path(self) -> str: ...
    async def save_checkpoint(self, workflow_id: str, state: Any, *, tenant_id: str | None = None) -> str:
        """Writes the state as JSON text under a new id and commits; the id. TypeError for a value JSON cannot represent (nothing is written)."""
    async def save_checkpoint_if_latest(self, workflow_id: str, state: Any, latest: str | None, *,
                                        tenant_id: str | None = None) -> str | None:
        """Saves the state as save_checkpoint does, but only while the workflow's latest checkpoint (of the tenant) is still `latest` (None: while it has none); the new id, or None when another checkpoint was saved first (nothing is written then). The check and the write are one step, which no other writer comes between."""
    async def load_checkpoint(self, checkpoint_id: str, *, tenant_id: str | None = None) -> Any:
        """The decoded state of the checkpoint, or None."""
    async def load_latest(self, workflow_id: str, *, tenant_id: str | None = None) -> Any:
        """The decoded state of the workflow's most recently saved checkpoint, or None."""
    async def delete_checkpoints(self, workflow_id: str, *, tenant_id: str | None = None) -> int:
        """Deletes the workflow's checkpoints and commits; how many there were."""
    async def list_checkpoints(self, workflow_id: str, *, tenant_id: str | None = None) -> list[str]:
        """The workflow's checkpoint ids, oldest first."""
    def close(self) -> None:
        """Closes the connection; the next operation opens a new one."""
