"""Structured output: a schema instance out of a model's free text, and the feedback text for a retry."""
from typing import TypeVar

_T = TypeVar("_T")

class StructuredOutputError(Exception):
    """A model's output held no JSON matching the schema. `message` says why; `text` is the whole output."""
    message: str
    text: str
    def __init__(self, message: str, text: str) -> None: ...

def parse_structured(text: str, schema: type[_T]) -> _T:
    """An instance of `schema` from the first JSON candidate of `text` that decodes (the whole text, then fenced blocks, then the first balanced value); raises StructuredOutputError when none decodes or that candidate fails validation."""
def format_retry_feedback(error: StructuredOutputError) -> str:
    """The text asking the model to answer again after `error`, a StructuredOutputError."""

__all__ = ["parse_structured", "format_retry_feedback", "StructuredOutputError"]
