from ...agents.base import Agent as Agent

__all__ = ["Agent"]
