"""Creating tools by registered name."""
from typing import Any

from quarlo.tools.base import Tool
from quarlo.tools.registry import ToolRegistry

_default_registry: ToolRegistry | None

def create(name: str, registry: ToolRegistry | None = None, **kwargs: Any) -> Tool:
    """A new instance of the tool class registered under `name`, built with the further named arguments."""
def _get_default_registry() -> ToolRegistry: ...
