from quarlo.core.registry import Registry
from quarlo.plugins.base import Plugin

__all__ = ["PluginRegistry"]

class PluginRegistry(Registry[Plugin]): ...
