"""The built-in prompt component GroundingRulesComponent."""
from typing import Any

from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.types import PromptSegment

_DEFAULT_REFUSAL_MARKER: str

def _build_rules(marker: str) -> str: ...

class GroundingRulesComponent(PromptComponent):
    """Fixed grounding rules (answer only from the numbered chunks, cite them, refuse with the marker) whenever the context carries knowledge chunks."""
    def __init__(self, refusal_marker: str = "INSUFFICIENT_EVIDENCE") -> None: ...
    @property
    def _refusal_marker(self) -> str: ...
    @property
    def _rules(self) -> str: ...
    @property
    def name(self) -> str:
        """The component's name."""
    @property
    def priority(self) -> int:
        """The placement key: lower comes first."""
    def render(self, context: Any) -> PromptSegment | None:
        """The component's PromptSegment for `context`, or None when it has nothing to contribute."""
    def estimate_tokens(self, context: Any) -> int:
        """estimate_token_count of what render would contribute; 0 when it renders nothing."""
