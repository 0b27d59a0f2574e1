"""InMemoryReflectionContextManager: builds the reflection context from a request and narrows it."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext, ReflectionRequest

class InMemoryReflectionContextManager:
    """collect builds the ReflectionContext of a request; scope keeps the sub-contexts of one reflection type
    (metadata "scoped_for"); filter_focus keeps those named by focus areas (metadata "focus_areas").
    Sub-contexts and the execution result are shared, never copied. Holds no state."""
    def __init__(self) -> None: ...
    async def collect(self, request: ReflectionRequest) -> ReflectionContext:
        """The context of `request`: its execution id, result and reflection type, with the sub-contexts and
        metadata of request.context when one is given. Never suspends."""
    async def scope(self, context: ReflectionContext, reflection_type: ReflectionType | str) -> ReflectionContext:
        """A new context keeping the sub-contexts of `reflection_type` (a ReflectionType or its value). TypeError
        when context.metadata is not a dict. Never suspends."""
    async def filter_focus(self, context: ReflectionContext, focus_areas: list[str]) -> ReflectionContext:
        """A new context keeping the sub-contexts named by `focus_areas` ("tool", "knowledge", "memory",
        "agent", "goal"; other names are skipped). TypeError when context.metadata is not a dict. Never suspends."""
