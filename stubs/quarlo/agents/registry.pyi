"""`AgentRegistry`: agent classes by name."""
from ..core.registry import Registry
from .base import Agent

class AgentRegistry(Registry[type[Agent]]):
    """Agent classes (not instances) by name, in registration order. `get` of a name that is not registered raises AgentNotFoundError."""
    def get(self, name: str) -> type[Agent]:
        """The agent class registered under `name`; AgentNotFoundError when there is none."""

__all__ = ["AgentRegistry"]
