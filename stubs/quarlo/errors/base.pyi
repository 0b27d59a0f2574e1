from typing import Any, Optional

class QuarloError(Exception):
    message: str
    code: str
    details: dict[str, Any]
    def __init__(self, message: str, code: str = "UNKNOWN_ERROR", details: Optional[dict[str, Any]] = None) -> None: ...
