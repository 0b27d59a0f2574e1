"""The built-in prompt component ToolContextComponent."""
from typing import Any

from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.types import PromptSegment

class ToolContextComponent(PromptComponent):
    """The available tools and the results of the tool calls that succeeded."""
    def __init__(self) -> None: ...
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
