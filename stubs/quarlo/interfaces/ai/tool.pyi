"""`Tool`, the tool interface of `quarlo.tools.base`."""
from ...tools.base import Tool as Tool

__all__ = ["Tool"]
