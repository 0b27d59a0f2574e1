"""InMemoryEvaluatorRegistry: an in-memory, insertion-ordered store of evaluators, by evaluator name."""
from typing import Any

class InMemoryEvaluatorRegistry:
    """Evaluators, by evaluator name."""
    def __init__(self) -> None: ...
    def register(self, name: str, item: Any) -> None:
        """Stores `item` under `name`; an existing name keeps its position and gets the new item."""
    def get(self, name: str) -> Any | None:
        """The item stored under `name`, or None."""
    def list_names(self) -> list[str]:
        """A new list of every name, in registration order."""
    def has(self, name: str) -> bool:
        """Whether `name` is registered (also when its item is None)."""
    def all(self) -> list[Any]:
        """A new list of every item, in the order of list_names()."""
