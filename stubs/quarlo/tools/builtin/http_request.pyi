"""The HTTP request tool."""
from typing import Any

from quarlo.tools.base import Tool

WebFetcher: Any
validate_url: Any

class HttpRequestTool(Tool):
    """Reads a public page with GET (through the guarded page fetcher) or sends a JSON POST to a public URL."""
    @property
    def _fetcher(self) -> Any: ...
    @property
    def _timeout(self) -> float: ...
    def __init__(self, fetcher: Any = None, timeout: float = 30.0) -> None: ...
    @property
    def name(self) -> str:
        """Always "http_request": the tool's name in a registry and in a model's tool calls."""
    @property
    def description(self) -> str:
        """The fixed text a model choosing tools reads."""
    async def execute(self, url: str, method: str = "GET", body: dict[str, Any] | None = None,  # type: ignore[override]
                      headers: dict[str, str] | None = None, **kwargs: Any) -> dict[str, Any]:
        """GET: the fetcher's result; POST: {"url", "status_code", "text"}."""
