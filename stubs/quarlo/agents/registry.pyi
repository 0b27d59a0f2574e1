from ..core.registry import Registry
from .base import Agent

class AgentRegistry(Registry[type[Agent]]):
    def get(self, name: str) -> type[Agent]: ...

__all__ = ["AgentRegistry"]
