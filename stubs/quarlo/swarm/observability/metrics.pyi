from typing import Any

SWARM_METRICS: dict[str, dict[str, Any]]

__all__ = ['SWARM_METRICS']
