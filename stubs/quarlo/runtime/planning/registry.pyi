"""InMemoryPlanRegistry: execution plans by id, found by tags, listed with their revisions."""
from quarlo.runtime.planning.contracts import ExecutionPlan
from quarlo.runtime.planning.interfaces import PlanRegistryInterface

class InMemoryPlanRegistry(PlanRegistryInterface):
    """Execution plans by id, in order of first registration; the very plan objects are held and
    handed out. Registering an id again replaces its plan in place. Nothing is removed, evicted or
    persisted, and nothing is kept per tenant: one registry serves whoever holds it."""
    def __init__(self) -> None: ...
    def register(self, plan: ExecutionPlan) -> None:
        """Stores the plan under its id (the last registration wins)."""
    def get(self, plan_id: str) -> ExecutionPlan | None:
        """The plan stored under plan_id, or None."""
    def search(self, tags: list[str] | None = None, category: str | None = None) -> list[ExecutionPlan]:
        """A new list of the plans whose metadata["tags"] holds every given tag (exact text), in
        registration order; every plan when tags is None or empty. `category` is not consulted."""
    def list_versions(self, plan_id: str) -> list[ExecutionPlan]:
        """A new list of the plan with this id and the plans whose parent_plan_id names it, in
        registration order."""
