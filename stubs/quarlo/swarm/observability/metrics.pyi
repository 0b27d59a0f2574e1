"""SWARM_METRICS: the swarm's metric names, each with its instrument type and a description."""
from typing import Any

SWARM_METRICS: dict[str, dict[str, Any]]

__all__ = ['SWARM_METRICS']
