"""ContextScope: narrows a reflection context to the sub-contexts its table lists for a type."""
from typing import ClassVar

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class ContextScope:
    """Narrows a context by reflection type following TYPE_SCOPE_MAP, read through the instance
    at every call (a subclass or an instance may replace it). A type missing from the table
    keeps no sub-context."""
    TYPE_SCOPE_MAP: ClassVar[dict[ReflectionType, list[str]]]
    def __init__(self) -> None: ...
    def scope(self, context: ReflectionContext, reflection_type: ReflectionType | str) -> ReflectionContext:
        """A new context keeping the sub-contexts TYPE_SCOPE_MAP lists for `reflection_type` (a ReflectionType or
        its value), with metadata "scoped_for" set. TypeError when context.metadata is not a dict."""
