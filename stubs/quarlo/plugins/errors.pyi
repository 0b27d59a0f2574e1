"""Errors of plugin packaging and loading: the root `PluginError` and its five kinds."""

from quarlo.errors.base import QuarloError as QuarloError

class PluginError(QuarloError):
    """Root of the plugin errors; built like QuarloError, with the caller's code ("UNKNOWN_ERROR" when none is given)."""
class PluginManifestError(PluginError):
    """A plugin manifest could not be read or failed validation."""
class PluginValidationError(PluginError):
    """A plugin failed a validation step."""
class PluginNotFoundError(PluginError):
    """No plugin is known under the name."""

class PluginRejectedError(PluginError):
    """A plugin was turned away: message "Plugin '<name>' rejected: <reason>", code "PLUGIN_REJECTED"."""
    def __init__(self, name: str, reason: str) -> None: ...

class PluginBlockedError(PluginError):
    """A plugin was blocked: message "Plugin '<name>' blocked: <reason>", code "PLUGIN_BLOCKED"."""
    def __init__(self, name: str, reason: str) -> None: ...
