from .base import Agent as Agent
from .factory import create as create
from .registry import AgentRegistry as AgentRegistry

__all__ = ["Agent", "AgentRegistry", "create"]
