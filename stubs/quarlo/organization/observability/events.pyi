from typing import Any

ORGANIZATION_EVENTS: dict[str, dict[str, Any]]
