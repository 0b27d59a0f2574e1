"""The reflection history: finished results in process memory, by id and per execution."""
from quarlo.runtime.reflection.history.manager import InMemoryReflectionHistoryManager as InMemoryReflectionHistoryManager
from quarlo.runtime.reflection.history.storage import ReflectionHistoryStorage as ReflectionHistoryStorage

__all__ = ["InMemoryReflectionHistoryManager", "ReflectionHistoryStorage"]
