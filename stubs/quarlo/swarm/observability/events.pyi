"""SWARM_EVENTS: the swarm's event names, each with a description."""
from typing import Any

SWARM_EVENTS: dict[str, dict[str, Any]]

__all__ = ['SWARM_EVENTS']
