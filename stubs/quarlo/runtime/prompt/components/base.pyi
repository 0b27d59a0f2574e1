"""The prompt component contract (PromptComponent) and estimate_token_count."""
import abc
from typing import Any

from quarlo.runtime.prompt.types import PromptSegment

def estimate_token_count(text: str) -> int:
    """The token estimate of a text: its length in characters divided by 4, remainder dropped, never below 1."""

class PromptComponent(abc.ABC):
    """One kind of prompt material: renders a PromptSegment (or None) for a prompt context. Subclasses give `name`, `priority` and `render`; `required` defaults to True and `capability_filter` to None."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The component's identifier: its registry key and source-map key."""
    @property
    @abc.abstractmethod
    def priority(self) -> int:
        """The placement key: lower comes first."""
    @property
    def required(self) -> bool:
        """Whether a failure of render fails the whole composition (default True)."""
    @property
    def capability_filter(self) -> list[str] | None:
        """The capabilities the component is offered for; None (the default) means every one."""
    @abc.abstractmethod
    def render(self, context: Any) -> PromptSegment | None:
        """The component's PromptSegment for `context`, or None when it has nothing to contribute."""
    def estimate_tokens(self, context: Any) -> int:
        """estimate_token_count of what render would contribute; 0 when it renders nothing."""
