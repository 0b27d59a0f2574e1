"""The in-memory registry of workflow definitions by name and version."""
from quarlo.runtime.workflow.contracts import WorkflowDefinition, WorkflowDescriptor
from quarlo.runtime.workflow.interfaces import WorkflowRegistryInterface

__all__ = ["InMemoryWorkflowRegistry"]

class InMemoryWorkflowRegistry(WorkflowRegistryInterface):
    """Workflow definitions by name and version, held in memory; nothing is removed."""
    def __init__(self) -> None: ...
    @property
    def _latest(self) -> dict[str, WorkflowDefinition]: ...
    @property
    def _versions(self) -> dict[tuple[str, str], WorkflowDefinition]: ...
    async def register(self, definition: WorkflowDefinition) -> None:
        """Stores the definition under its name (as the latest) and under its name and version, replacing what was there."""
    async def get(self, name: str, version: str | None = None) -> WorkflowDefinition | None:
        """The definition registered last under `name` when `version` is None, else the one under (name, version); None when there is none."""
    async def list_workflows(self, tag: str | None = None, category: str | None = None,
                             enabled: bool = True) -> list[WorkflowDescriptor]:
        """One WorkflowDescriptor per name (its latest definition), in first-registration order: only enabled ones while `enabled` is true, only those tagged `tag` and in `category` when those are non-empty."""
