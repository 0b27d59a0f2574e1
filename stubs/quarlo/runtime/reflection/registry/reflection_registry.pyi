"""InMemoryReflectionRegistry: reflection results by reflection id, in process memory."""
from quarlo.runtime.reflection.types.models import ReflectionResult

class InMemoryReflectionRegistry:
    """Reflection results keyed by their reflection_id at registration, oldest first. Results are
    held by reference. Nothing is kept per tenant: one registry serves whoever holds it."""
    def __init__(self) -> None: ...
    @property
    def _reflections(self) -> dict[str, ReflectionResult]: ...
    def register(self, result: ReflectionResult) -> None:
        """Stores `result` under its reflection_id; an id already present keeps its place."""
    def get(self, reflection_id: str) -> ReflectionResult | None:
        """The result stored under `reflection_id`, or None."""
    def all(self, limit: int = 100) -> list[ReflectionResult]:
        """A new list of the oldest `limit` results, in order of first registration."""
    def remove(self, reflection_id: str) -> bool:
        """Deletes the result stored under `reflection_id`; False when there is none."""
    def count(self) -> int:
        """The number of stored results."""
