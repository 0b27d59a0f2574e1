"""`create`: an agent built by name from an `AgentRegistry`."""
from typing import Any, Optional

from .base import Agent
from .registry import AgentRegistry

_default_registry: Optional[AgentRegistry]

def _get_default_registry() -> AgentRegistry: ...
def create(name: str, registry: Optional[AgentRegistry] = None, **kwargs: Any) -> Agent:
    """A new instance of the agent class registered under `name`, built with the keyword options: `cls(**kwargs)`. Uses `registry` when given (any registry counts, also an empty one), else the process-wide default registry; AgentNotFoundError when the name is not registered."""

__all__ = ["create"]
