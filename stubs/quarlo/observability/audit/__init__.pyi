from . import base as base, events as events

__all__ = ["base", "events"]
