from abc import ABC, abstractmethod
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.tools.contracts import ToolDescriptor, ValidationResult

_JSON_TYPES: dict[str, tuple[type, ...]]

class ToolValidator(ABC):
    @abstractmethod
    async def validate(self, call: ToolCall, descriptor: ToolDescriptor, context: Any) -> ValidationResult: ...

class ResultTransformer(ABC):
    @abstractmethod
    def transform(self, result: Any, descriptor: ToolDescriptor | None, context: Any) -> Any: ...

class PermissionPolicy(ABC):
    @abstractmethod
    def check(self, descriptor: ToolDescriptor, context: Any) -> Any: ...

class SchemaValidator(ToolValidator):
    def __init__(self, *, strict: bool = True) -> None: ...
    async def validate(self, call: ToolCall, descriptor: ToolDescriptor, context: Any) -> ValidationResult: ...

def _type_matches(value: Any, declared: str) -> bool: ...
def _describe(value: Any) -> str: ...
def _invalid(reason: str) -> ValidationResult: ...
