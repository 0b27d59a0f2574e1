"""The token optimizer."""
from typing import Any

from quarlo.runtime.prompt.optimizers.base import OptimizationConstraints, OptimizationResult, PromptOptimizer

class TokenOptimizer(PromptOptimizer):
    """Fits the prompt into `max_tokens`: a prompt over budget keeps its beginning and its end and loses the middle."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """"token_optimizer"."""
    @property
    def priority(self) -> int:
        """10."""
    def optimize(self, prompt: str, context: Any, constraints: OptimizationConstraints) -> OptimizationResult:
        """The prompt unchanged when its estimate fits `max_tokens`, else cut to the budget in its middle."""
