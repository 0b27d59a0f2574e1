from . import base as base, console as console, otel as otel

__all__ = ["base", "console", "otel"]
