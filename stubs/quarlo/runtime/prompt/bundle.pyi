from typing import Any

from quarlo.runtime.prompt.types import PromptBundle, RawPrompt, SourceEntry

class BundleBuilder:
    def __init__(self) -> None: ...
    def build(self, raw: RawPrompt, source_map: dict[str, SourceEntry], context: Any, transformers_applied: list[str],
              optimizations_applied: list[str]) -> PromptBundle: ...
