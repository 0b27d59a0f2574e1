"""PipelineResult: the answer of every memory pipeline and of the memory runtime's operations."""
from typing import Any, Generic, TypeVar

_T = TypeVar("_T")

class PipelineResult(Generic[_T]):
    """The outcome of one memory operation: `success`, the payload `data`, the failure's `error` text and `error_code`, further named values in `metadata`, and a correlation `trace_id`. Build one with `PipelineResult.ok(data, **metadata)` or `PipelineResult.fail(error, code='', **metadata)`."""

    success: bool
    data: _T | None
    error: str | None
    error_code: str | None
    metadata: dict[str, Any]
    trace_id: str
    def __init__(self, success: bool, data: _T | None = None, error: str | None = None, error_code: str | None = None,
                 metadata: dict[str, Any] = ..., trace_id: str = "") -> None: ...
    @classmethod
    def ok(cls, data: _T | None, **metadata: Any) -> "PipelineResult[_T]":
        """A successful result carrying `data`; the named values become `metadata`."""
    @classmethod
    def fail(cls, error: str, code: str = "", **metadata: Any) -> "PipelineResult[_T]":
        """A failed result with the message `error` and the code `code`; the named values become `metadata`."""

__all__ = ["PipelineResult"]
