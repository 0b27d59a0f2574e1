from typing import Any, Generic, TypeVar

T = TypeVar("T")

class PipelineResult(Generic[T]):
    """The outcome of one memory operation."""

    success: bool
    data: T | None
    error: str | None
    error_code: str | None
    metadata: dict[str, Any]
    trace_id: str
    def __init__(self, success: bool, data: T | None = None, error: str | None = None, error_code: str | None = None,
                 metadata: dict[str, Any] = ..., trace_id: str = "") -> None: ...
    @classmethod
    def ok(cls, data: T | None, **metadata: Any) -> "PipelineResult[T]": ...
    @classmethod
    def fail(cls, error: str, code: str = "", **metadata: Any) -> "PipelineResult[T]": ...

__all__ = ["PipelineResult"]
