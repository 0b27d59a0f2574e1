"""InMemoryReflectionPolicyManager: the reflection policies in force and the reflections per execution."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionPolicies

class InMemoryReflectionPolicyManager:
    """Holds the ReflectionPolicies in force (the very record given, or one with every default) and
    counts the reflections recorded per execution id. should_reflect refuses an execution whose
    count reached max_reflections, then lets a type through when an enabled trigger rule names it
    (or when there are no rules). Counts live in process memory until reset(); nothing is kept
    per tenant."""
    def __init__(self, default_policies: ReflectionPolicies | None = None) -> None: ...
    @property
    def _policies(self) -> ReflectionPolicies: ...
    @property
    def _reflection_count(self) -> dict[str, int]: ...
    def get_policies(self) -> ReflectionPolicies:
        """The policies in force (the record itself)."""
    def update_policies(self, policies: ReflectionPolicies) -> None:
        """Replaces the policies in force whole; the counts stay."""
    def should_reflect(self, execution_id: str, reflection_type: ReflectionType | str) -> bool:
        """Whether a reflection of `reflection_type` may run for the execution. Counts nothing."""
    def record_reflection(self, execution_id: str) -> None:
        """Adds one to the execution's count."""
    def get_reflection_count(self, execution_id: str) -> int:
        """The execution's count (0 when never recorded)."""
    def reset(self, execution_id: str | None = None) -> None:
        """Forgets the count of `execution_id`, or every count when it is None. The policies stay."""

__all__ = ["InMemoryReflectionPolicyManager"]
