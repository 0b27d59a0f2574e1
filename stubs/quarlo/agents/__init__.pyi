"""Agents that applications write: the base class `Agent`, the `AgentRegistry` of agent classes, and `create`, which builds a registered agent by name."""
from .base import Agent as Agent
from .factory import create as create
from .registry import AgentRegistry as AgentRegistry

__all__ = ["Agent", "AgentRegistry", "create"]
