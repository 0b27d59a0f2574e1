"""The tool decorator: typed functions become tools with a derived input schema."""
from collections.abc import Callable
from typing import Any, overload

from quarlo.tools.base import Tool

_TYPE_MAP: dict[type, str]

class ToolSchemaError(TypeError):
    """Raised while a function is decorated when its signature cannot become a tool schema."""

class FunctionTool(Tool):
    """A tool that wraps a function; the decorator makes one subclass per function."""
    _fn: Callable[..., Any] | None
    _tool_name: str
    _tool_description: str
    _tool_input_schema: dict[str, Any]
    _tool_required: bool
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The tool name."""
    @property
    def description(self) -> str:
        """The tool description."""
    @property
    def input_schema(self) -> dict[str, Any]:
        """The derived input schema (the same mapping on every read)."""
    @property
    def required(self) -> bool:
        """The decorator's required flag."""
    async def execute(self, **kwargs: Any) -> Any:
        """Calls the wrapped function with the arguments by name (awaited when it is async)."""

@overload
def tool(fn: Callable[..., Any], *, name: str | None = None, description: str | None = None,
         required: bool = False) -> FunctionTool:
    """Turns a typed function into a tool: @tool, @tool() or @tool(name=..., description=..., required=...)."""
@overload
def tool(fn: None = None, *, name: str | None = None, description: str | None = None,
         required: bool = False) -> Callable[[Callable[..., Any]], FunctionTool]:
    """Turns a typed function into a tool: @tool, @tool() or @tool(name=..., description=..., required=...)."""
def _annotation_to_schema(annotation: Any, param: str) -> dict[str, Any]: ...
def _build_input_schema(fn: Callable[..., Any]) -> dict[str, Any]: ...
