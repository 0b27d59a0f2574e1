"""`Agent`, the agent base of `quarlo.agents.base`."""
from ...agents.base import Agent as Agent

__all__ = ["Agent"]
