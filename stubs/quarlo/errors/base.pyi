"""The root of quarlo's exceptions."""
from typing import Any

__all__ = ["QuarloError"]

class QuarloError(Exception):
    """Root of quarlo's exceptions.

    Holds `message` (also the error's text form), `code` ("UNKNOWN_ERROR" unless given) and
    `details` (a dict: a non-empty dict given is stored itself, otherwise a new empty one)."""
    message: str
    code: str
    details: dict[str, Any]
    def __init__(self, message: str, code: str = "UNKNOWN_ERROR", details: dict[str, Any] | None = None) -> None: ...

class ValidationError(ValueError):
    """A validated record refused its input. The text lists every refused field with its location; `errors` holds them as dicts with 'type', 'loc', 'msg' and 'input', and `title` names the record."""
    title: str
    errors: list[dict[str, Any]]
