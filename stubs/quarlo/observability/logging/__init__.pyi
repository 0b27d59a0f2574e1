from . import enhanced as enhanced

__all__ = ["enhanced"]
