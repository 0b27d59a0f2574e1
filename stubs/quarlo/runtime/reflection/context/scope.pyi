from typing import ClassVar

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class ContextScope:
    TYPE_SCOPE_MAP: ClassVar[dict[ReflectionType, list[str]]]
    def __init__(self) -> None: ...
    def scope(self, context: ReflectionContext, reflection_type: ReflectionType | str) -> ReflectionContext: ...
