from typing import Any, Optional

from .base import Agent
from .registry import AgentRegistry

_default_registry: Optional[AgentRegistry]

def _get_default_registry() -> AgentRegistry: ...
def create(name: str, registry: Optional[AgentRegistry] = None, **kwargs: Any) -> Agent: ...

__all__ = ["create"]
