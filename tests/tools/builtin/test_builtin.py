import quarlo.tools.builtin as builtin
from quarlo.tools import ToolRegistry
from quarlo.tools.builtin import (CalculatorTool, CurrentTimeTool, HttpRequestTool, WebSearchTool,
                                  register_builtin_tools)


def test_all_and_registration():
    assert builtin.__all__ == ["CalculatorTool", "CurrentTimeTool", "HttpRequestTool", "WebSearchTool",
                               "register_builtin_tools"]
    registry = ToolRegistry()
    registry.register("calculator", object)
    assert register_builtin_tools(registry) is None
    assert registry.list() == ["calculator", "current_time", "web_search", "http_request"]
    assert registry.get("calculator") is CalculatorTool
    assert registry.get("current_time") is CurrentTimeTool
    assert registry.get("web_search") is WebSearchTool and registry.get("http_request") is HttpRequestTool
    assert all(registry.get_descriptor(n) is None for n in registry.list())
    register_builtin_tools(registry)
    assert registry.list() == ["calculator", "current_time", "web_search", "http_request"]
