"""The built-in tools: calculator, current time, HTTP request and web search."""
from quarlo.tools.builtin.calculator import CalculatorTool as CalculatorTool
from quarlo.tools.builtin.current_time import CurrentTimeTool as CurrentTimeTool
from quarlo.tools.builtin.http_request import HttpRequestTool as HttpRequestTool
from quarlo.tools.builtin.web_search import WebSearchTool as WebSearchTool
from quarlo.tools.registry import ToolRegistry

__all__: list[str]
_BUILTIN_TOOLS: list[type]

def register_builtin_tools(registry: ToolRegistry) -> None:
    """Files the four built-in tool classes in the registry under their names."""

__all__ = ["CalculatorTool", "CurrentTimeTool", "HttpRequestTool", "WebSearchTool", "register_builtin_tools"]
