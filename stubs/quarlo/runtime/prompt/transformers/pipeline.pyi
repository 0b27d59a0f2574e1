"""The prompt transformer registry and pipeline."""
from typing import Any

from quarlo.runtime.prompt.transformers.base import PromptTransformer

class PromptTransformerRegistry:
    """Prompt transformers by name, in registration order."""
    def __init__(self) -> None: ...
    def register(self, transformer: PromptTransformer) -> None:
        """Stores `transformer` under its name, replacing one stored under that name (the name keeps its place)."""
    def unregister(self, name: str) -> None:
        """Removes the transformer stored under `name`; an unknown name is ignored."""
    def all(self) -> list[PromptTransformer]:
        """A new list of every transformer by ascending priority; equal priorities keep registration order."""
    def list_for_capability(self, capability: str) -> list[PromptTransformer]:
        """A new list, in the order of all(), of the transformers whose applicable_capabilities is None or holds `capability`."""

class PromptTransformerPipeline:
    """Runs the applicable transformers in priority order, each on the previous output."""
    def __init__(self, registry: PromptTransformerRegistry) -> None: ...
    async def transform(self, prompt: str, context: Any, capability: str | None = None) -> tuple[str, list[str]]:
        """Runs the transformers; returns (text, names of the transformers that changed it)."""
