"""Configuration errors."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ConfigError", "ConfigValidationError"]

class ConfigError(QuarloError):
    """A configuration could not be used."""
class ConfigValidationError(ConfigError):
    """A configuration could not be built from its file and environment values."""
