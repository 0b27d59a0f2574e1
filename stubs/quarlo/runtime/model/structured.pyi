from typing import TypeVar

_T = TypeVar("_T")

class StructuredOutputError(Exception):
    message: str
    text: str
    def __init__(self, message: str, text: str) -> None: ...

def parse_structured(text: str, schema: type[_T]) -> _T:
    """`schema` offers model_validate (a quarlo record or a pydantic model class)."""
    ...
def format_retry_feedback(error: StructuredOutputError) -> str: ...

__all__ = ["parse_structured", "format_retry_feedback", "StructuredOutputError"]
