from quarlo.plugins.base import Plugin as Plugin

__version__: str
__all__ = ["Plugin"]

def __getattr__(name: str) -> object: ...
