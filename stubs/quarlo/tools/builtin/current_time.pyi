"""The current-time tool."""
from typing import Any

from quarlo.tools.base import Tool

class CurrentTimeTool(Tool):
    """Tells the current date and time in an IANA time zone."""
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    async def execute(self, timezone: str = "UTC", **kwargs: Any) -> dict[str, Any]:
        """{"iso", "timezone", "unix"} for now in the zone; ValueError for an unknown zone."""
