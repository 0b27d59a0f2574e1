from typing import Any

__all__ = ["QuarloError"]

class QuarloError(Exception):
    message: str
    code: str
    details: dict[str, Any]
    def __init__(self, message: str, code: str = "UNKNOWN_ERROR", details: dict[str, Any] | None = None) -> None: ...

class ValidationError(ValueError):
    title: str
    errors: list[dict[str, Any]]
