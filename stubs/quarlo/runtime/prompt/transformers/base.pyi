"""The prompt transformer contract."""
import abc
from typing import Any

class PromptTransformer(abc.ABC):
    """Rewrites the whole prompt text; runs in ascending priority."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The transformer's identity: its registry key and applied-list word."""
    @property
    @abc.abstractmethod
    def priority(self) -> int:
        """The ordering key: lower runs earlier."""
    @property
    def applicable_capabilities(self) -> list[str] | None:
        """The capabilities the transformer is limited to; None (the default) means every one."""
    @abc.abstractmethod
    def transform(self, prompt: str, context: Any) -> str:
        """Returns the rewritten prompt."""
    def should_apply(self, context: Any) -> bool:
        """True when applicable_capabilities is None or empty, or holds the context's `capability`."""
