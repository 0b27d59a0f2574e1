from typing import Any

SWARM_EVENTS: dict[str, dict[str, Any]]

__all__ = ['SWARM_EVENTS']
