"""The built-in prompt optimizer."""
from quarlo.runtime.prompt.optimizers.builtin.token import TokenOptimizer as TokenOptimizer

__all__ = ["TokenOptimizer"]
