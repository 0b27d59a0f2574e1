"""DelegationRule: the "delegation" swarm policy rule."""
from typing import Any, Mapping

class DelegationRule:
    """A swarm policy rule named "delegation" that holds for every context."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The rule's fixed name."""
    def evaluate(self, context: Mapping[str, Any]) -> bool:
        """True for every context; the context is not read."""

__all__ = ['DelegationRule']
