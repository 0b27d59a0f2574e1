"""The RAG area's exception: RAGError."""
from typing import Any

class RAGError(Exception):
    """An error of the RAG area, with optional `details` and the `cause`."""
    details: dict[str, Any]
    cause: BaseException | None
    def __init__(self, message: str, details: dict[str, Any] | None = None,
                 cause: BaseException | None = None) -> None: ...
