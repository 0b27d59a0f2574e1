"""Collecting, building and scoping reflection contexts."""
from quarlo.runtime.reflection.context.collector import (
    ContextCollector as ContextCollector,
)
from quarlo.runtime.reflection.context.manager import (
    InMemoryReflectionContextManager as InMemoryReflectionContextManager,
)
from quarlo.runtime.reflection.context.scope import (
    ContextScope as ContextScope,
)

__all__ = [
    "ContextCollector",
    "InMemoryReflectionContextManager",
    "ContextScope",
]
