from ...tools.base import Tool as Tool

__all__ = ["Tool"]
