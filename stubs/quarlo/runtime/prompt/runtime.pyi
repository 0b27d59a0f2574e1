"""The prompt runtime facade."""
from typing import Any

from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.optimizers.base import PromptOptimizer
from quarlo.runtime.prompt.transformers.base import PromptTransformer
from quarlo.runtime.prompt.types import PromptBundle
from quarlo.runtime.prompt.validators.base import PromptValidator

class PromptRuntime:
    """Turns a runtime context into a PromptBundle: collect, compose, validate, transform, optimize, bundle."""
    def __init__(self) -> None: ...
    async def execute(self, runtime_context: Any) -> PromptBundle:
        """Builds the PromptBundle of `runtime_context`."""
    def register_component(self, component: PromptComponent) -> None:
        """Registers a prompt component (replacing one of the same name, a built-in one included)."""
    def register_transformer(self, transformer: PromptTransformer) -> None:
        """Registers a prompt transformer (replacing one of the same name)."""
    def register_validator(self, validator: PromptValidator) -> None:
        """Appends a prompt validator after the ones present."""
    def register_optimizer(self, optimizer: PromptOptimizer) -> None:
        """Adds a prompt optimizer; the chain is sorted by priority."""
    def _register_builtins(self) -> None: ...
