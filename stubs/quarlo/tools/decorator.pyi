from collections.abc import Callable
from typing import Any, overload

from quarlo.tools.base import Tool

_TYPE_MAP: dict[type, str]

class ToolSchemaError(TypeError): ...

class FunctionTool(Tool):
    _fn: Callable[..., Any] | None
    _tool_name: str
    _tool_description: str
    _tool_input_schema: dict[str, Any]
    _tool_required: bool
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    async def execute(self, **kwargs: Any) -> Any: ...

@overload
def tool(fn: Callable[..., Any], *, name: str | None = None, description: str | None = None,
         required: bool = False) -> FunctionTool: ...
@overload
def tool(fn: None = None, *, name: str | None = None, description: str | None = None,
         required: bool = False) -> Callable[[Callable[..., Any]], FunctionTool]: ...
def _annotation_to_schema(annotation: Any, param: str) -> dict[str, Any]: ...
def _build_input_schema(fn: Callable[..., Any]) -> dict[str, Any]: ...
