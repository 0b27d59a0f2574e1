"""The plugin interface and manager (the very objects of quarlo.plugins)."""
from quarlo.plugins.base import Plugin as Plugin
from quarlo.plugins.manager import PluginManager as PluginManager

__all__ = ["Plugin", "PluginManager"]
