"""`PluginRegistry`: plugins by a name of the caller's choice."""
from quarlo.core.registry import Registry
from quarlo.plugins.base import Plugin

__all__ = ["PluginRegistry"]

class PluginRegistry(Registry[Plugin]):
    """Plugins by name, in registration order; the registration name need not be the plugin's own `name`. `get` of a name that is not registered raises RegistryError."""
