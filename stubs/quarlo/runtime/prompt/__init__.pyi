"""Prompt building: PromptRuntime turns a runtime context into a PromptBundle."""
from quarlo.runtime.prompt.context_types import PromptContext as PromptContext
from quarlo.runtime.prompt.runtime import PromptRuntime as PromptRuntime
from quarlo.runtime.prompt.types import PromptBundle as PromptBundle

__version__: str
__all__ = ["PromptRuntime", "PromptBundle", "PromptContext"]

def _installed_version() -> str: ...
