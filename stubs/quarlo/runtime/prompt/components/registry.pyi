"""The prompt component registry."""
from quarlo.runtime.prompt.components.base import PromptComponent

class PromptComponentRegistry:
    """Prompt components by name, in registration order; lists them by ascending priority."""
    def __init__(self) -> None: ...
    def register(self, component: PromptComponent) -> None:
        """Stores `component` under its name, replacing one stored under that name (the name keeps its place)."""
    def unregister(self, name: str) -> None:
        """Removes the component stored under `name`; an unknown name is ignored."""
    def get(self, name: str) -> PromptComponent | None:
        """The component stored under `name`, or None."""
    def all(self) -> list[PromptComponent]:
        """A new list of every registered component by ascending priority; equal priorities keep registration order."""
    def list_for_capability(self, capability: str) -> list[PromptComponent]:
        """A new list, in the order of all(), of the components whose capability_filter is None or holds `capability`."""
