"""The web search tool."""
from typing import Any

from quarlo.tools.base import Tool

DuckDuckGoSearch: Any

class WebSearchTool(Tool):
    """Searches the web; hits carry title, url and snippet."""
    def __init__(self, search_backend: Any = None) -> None: ...
    @property
    def _search_backend(self) -> Any: ...
    @property
    def name(self) -> str:
        """Always "web_search": the tool's name in a registry and in a model's tool calls."""
    @property
    def description(self) -> str:
        """The fixed text a model choosing tools reads."""
    async def execute(self, query: str, max_results: int = 5, **kwargs: Any) -> list[dict[str, Any]]:  # type: ignore[override]
        """The backend's list of hits for the query."""
