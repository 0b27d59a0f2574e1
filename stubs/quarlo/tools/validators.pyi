"""Validation and transformation steps of the tool runtime."""
from abc import ABC, abstractmethod
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.tools.contracts import ToolDescriptor, ValidationResult

_JSON_TYPES: dict[str, tuple[type, ...]]

class ToolValidator(ABC):
    """Checks a tool call before the tool runs: async validate(call, descriptor, context) returns a ValidationResult."""
    @abstractmethod
    async def validate(self, call: ToolCall, descriptor: ToolDescriptor, context: Any) -> ValidationResult:
        """A ValidationResult for the call."""

class ResultTransformer(ABC):
    """Rewrites a tool's result: transform(result, descriptor, context) returns the new value."""
    @abstractmethod
    def transform(self, result: Any, descriptor: ToolDescriptor | None, context: Any) -> Any:
        """The new result."""

class PermissionPolicy(ABC):
    """A permission decision on a descriptor and a context: check(descriptor, context)."""
    @abstractmethod
    def check(self, descriptor: ToolDescriptor, context: Any) -> Any:
        """The decision."""

class SchemaValidator(ToolValidator):
    """Checks call arguments against the descriptor's input_schema: required names, unknown names (refused when strict or when additionalProperties is false) and JSON types."""
    def __init__(self, *, strict: bool = True) -> None: ...
    @property
    def _strict(self) -> bool: ...
    async def validate(self, call: ToolCall, descriptor: ToolDescriptor, context: Any) -> ValidationResult:
        """A ValidationResult for the call's arguments."""

def _type_matches(value: Any, declared: str) -> bool: ...
def _describe(value: Any) -> str: ...
def _invalid(reason: str) -> ValidationResult: ...
