"""The prompt composer: components to one raw prompt and its source map."""
import enum

from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.context_types import PromptContext
from quarlo.runtime.prompt.types import PromptSegment, RawPrompt, SourceEntry

class MergeStrategy(enum.StrEnum):
    """How segments are merged (carried for callers; composition ignores it)."""
    CONCATENATE = "concatenate"
    INTERLEAVE = "interleave"
    DEDUPLICATE = "deduplicate"
    OVERRIDE = "override"

class CompositionConfig:
    """How the composer joins segments."""
    merge_strategy: MergeStrategy
    separator: str
    max_components: int
    enable_deduplication: bool
    conflict_resolution: str
    def __init__(self, merge_strategy: MergeStrategy = ..., separator: str = "\n\n", max_components: int = 20,
                 enable_deduplication: bool = True, conflict_resolution: str = "priority") -> None: ...

class PromptComposer:
    """Renders the registry's components for a context, drops repeated contents, orders the segments by priority and joins them."""
    @property
    def _registry(self) -> PromptComponentRegistry: ...
    @property
    def _config(self) -> CompositionConfig: ...
    def __init__(self, registry: PromptComponentRegistry, config: CompositionConfig | None = None) -> None: ...
    async def compose(self, context: PromptContext, capability: str | None = None) -> tuple[RawPrompt, dict[str, SourceEntry]]:
        """Composes the prompt for `context`: returns (RawPrompt, SourceMap). Raises CompositionError when a required component fails."""
    def _merge_segments(self, segments: list[PromptSegment]) -> list[PromptSegment]: ...
    def _deduplicate(self, segments: list[PromptSegment]) -> list[PromptSegment]: ...
    def _order_content(self, segments: list[PromptSegment]) -> str: ...
