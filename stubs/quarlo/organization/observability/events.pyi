"""ORGANIZATION_EVENTS: each organization event name with its description and payload fields."""
from typing import Any

ORGANIZATION_EVENTS: dict[str, dict[str, Any]]
