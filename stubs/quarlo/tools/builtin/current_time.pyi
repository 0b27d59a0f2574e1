"""The current-time tool."""
from typing import Any

from quarlo.tools.base import Tool

class CurrentTimeTool(Tool):
    """Tells the current date and time in an IANA time zone."""
    @property
    def name(self) -> str:
        """Always "current_time": the tool's name in a registry and in a model's tool calls."""
    @property
    def description(self) -> str:
        """The fixed text a model choosing tools reads."""
    async def execute(self, timezone: str = "UTC", **kwargs: Any) -> dict[str, Any]:
        """{"iso", "timezone", "unix"} for now in the zone; ValueError for an unknown zone."""
