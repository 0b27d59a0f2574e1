"""The middleware error."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["MiddlewareError"]

class MiddlewareError(QuarloError):
    """A middleware failed."""
