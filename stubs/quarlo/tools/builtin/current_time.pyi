from typing import Any

from quarlo.tools.base import Tool

class CurrentTimeTool(Tool):
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    async def execute(self, timezone: str = "UTC", **kwargs: Any) -> dict[str, Any]: ...
