"""Logging that carries the observability context: the module `enhanced` (`ObservabilityLogger`)."""
from . import enhanced as enhanced

__all__ = ["enhanced"]
