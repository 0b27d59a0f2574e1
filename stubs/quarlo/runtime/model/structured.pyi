from typing import Any, Protocol, TypeVar

class _Schema(Protocol):
    @classmethod
    def model_validate(cls, obj: Any) -> Any: ...

T = TypeVar("T")

class StructuredOutputError(Exception):
    message: str
    text: str
    def __init__(self, message: str, text: str) -> None: ...

def parse_structured(text: str, schema: type[T]) -> T: ...
def format_retry_feedback(error: StructuredOutputError) -> str: ...

__all__ = ["parse_structured", "format_retry_feedback", "StructuredOutputError"]
