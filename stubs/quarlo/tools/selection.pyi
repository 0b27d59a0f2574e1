"""BM25 ranking of tool descriptors, and tools that run through the tool runtime."""
from typing import Any

from quarlo.tools.base import Tool
from quarlo.tools.contracts import ToolDescriptor

_K1: float
_B: float

def rank_descriptors(query: str, descriptors: list[ToolDescriptor], *, top_k: int | None = None) -> list[ToolDescriptor]:
    """The descriptors that share a word with the query, best BM25 score first, cut to top_k."""
def _tokenize(text: str) -> list[str]: ...
def _document(descriptor: ToolDescriptor) -> list[str]: ...

class ProviderBackedTool(Tool):
    """A tool described by a descriptor whose every call runs through a ToolRuntime."""
    def __init__(self, runtime: Any, descriptor: ToolDescriptor, *, required: bool = False,
                 permissions: str | tuple[str, ...] = "*") -> None: ...
    @property
    def name(self) -> str:
        """The descriptor's name, read anew on every access."""
    @property
    def description(self) -> str:
        """The descriptor's description, read anew on every access."""
    @property
    def input_schema(self) -> dict[str, Any]:
        """The descriptor's input_schema dict itself, not a copy."""
    @property
    def required(self) -> bool:
        """The required flag given at construction."""
    @property
    def required_permissions(self) -> list[str]:
        """A new list of the descriptor's required_permissions; empty when it has none. The permissions given at construction play no part."""
    @property
    def _runtime(self) -> Any: ...
    @property
    def _descriptor(self) -> ToolDescriptor: ...
    async def execute(self, **kwargs: Any) -> Any:
        """Runs the call through the runtime; a failed result raises ToolExecutionError."""
