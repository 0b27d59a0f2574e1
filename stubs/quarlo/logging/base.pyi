from typing import Any, Optional

class Logger:
    """The structured logger: writes an event text with key-value fields through the logging set-up (JSON or console lines, on standard output or appended to a file)."""
    def __init__(self, name: str) -> None: ...
    @property
    def name(self) -> str:
        """The name given at construction."""
    def debug(self, event: str, /, **fields: Any) -> None:
        """Writes a debug entry: the event text and the key-value fields."""
    def info(self, event: str, /, **fields: Any) -> None:
        """Writes an info entry: the event text and the key-value fields."""
    def warning(self, event: str, /, **fields: Any) -> None:
        """Writes a warning entry: the event text and the key-value fields."""
    def error(self, event: str, /, error: Optional[BaseException] = None, **fields: Any) -> None:
        """Writes an error entry; with `error`, adds its text as "error" and its class name as "error_type"."""

__all__ = ["Logger"]
