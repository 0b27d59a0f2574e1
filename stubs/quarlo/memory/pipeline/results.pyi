from typing import Any, Generic, TypeVar

_T = TypeVar("_T")

class PipelineResult(Generic[_T]):
    """The outcome of one memory operation."""

    success: bool
    data: _T | None
    error: str | None
    error_code: str | None
    metadata: dict[str, Any]
    trace_id: str
    def __init__(self, success: bool, data: _T | None = None, error: str | None = None, error_code: str | None = None,
                 metadata: dict[str, Any] = ..., trace_id: str = "") -> None: ...
    @classmethod
    def ok(cls, data: _T | None, **metadata: Any) -> "PipelineResult[_T]": ...
    @classmethod
    def fail(cls, error: str, code: str = "", **metadata: Any) -> "PipelineResult[_T]": ...

__all__ = ["PipelineResult"]
