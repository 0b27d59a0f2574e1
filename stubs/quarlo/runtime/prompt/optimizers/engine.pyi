"""The prompt optimizer engine."""
import logging
from typing import Any

from quarlo.runtime.prompt.optimizers.base import OptimizationConstraints, OptimizationResult, PromptOptimizer, QualityImpact

logger: logging.Logger

class PromptOptimizerEngine:
    """Runs the optimizer chain, each on the previous output, and sums it up."""
    @property
    def _optimizers(self) -> list[PromptOptimizer]: ...
    def __init__(self, optimizers: list[PromptOptimizer] | None = None) -> None: ...
    def add_optimizer(self, optimizer: PromptOptimizer) -> None:
        """Appends `optimizer` and sorts the chain by ascending priority (stable)."""
    async def optimize(self, prompt: str, context: Any, constraints: OptimizationConstraints) -> OptimizationResult:
        """Runs the chain over `prompt` and returns the combined OptimizationResult."""
    def _assess_quality(self, before: int, after: int) -> QualityImpact: ...
