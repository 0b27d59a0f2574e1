"""The normalize transformer."""
from typing import Any

from quarlo.runtime.prompt.transformers.base import PromptTransformer

class NormalizeTransformer(PromptTransformer):
    """Collapses runs of blank lines and of spaces and trims white space from both ends of the prompt."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """"normalize"."""
    @property
    def priority(self) -> int:
        """60."""
    def transform(self, prompt: str, context: Any) -> str:
        """Three or more line feeds become two, runs of spaces one space, then both ends are trimmed."""
    def should_apply(self, context: Any) -> bool:
        """The contract's rule (always true here)."""
