from typing import Any

from quarlo.tools.base import Tool

WebFetcher: Any
validate_url: Any

class HttpRequestTool(Tool):
    _fetcher: Any
    _timeout: float
    def __init__(self, fetcher: Any = None, timeout: float = 30.0) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    async def execute(self, url: str, method: str = "GET", body: dict[str, Any] | None = None,  # type: ignore[override]
                      headers: dict[str, str] | None = None, **kwargs: Any) -> dict[str, Any]: ...
