"""The built-in prompt transformer."""
from quarlo.runtime.prompt.transformers.builtin.normalize import NormalizeTransformer as NormalizeTransformer

__all__ = ["NormalizeTransformer"]
