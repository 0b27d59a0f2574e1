"""The prompt bundle builder."""
from typing import Any

from quarlo.runtime.prompt.types import PromptBundle, RawPrompt, SourceEntry

class BundleBuilder:
    """Packages a raw prompt and the stages' reports into a PromptBundle."""
    def __init__(self) -> None: ...
    def build(self, raw: RawPrompt, source_map: dict[str, SourceEntry], context: Any, transformers_applied: list[str],
              optimizations_applied: list[str]) -> PromptBundle:
        """A new PromptBundle of the raw prompt, the source map's component names and the names applied."""
