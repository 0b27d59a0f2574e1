import abc
import enum
from typing import Any

from quarlo.tools.contracts import ValidationResult as ValidationResult

class ValidationSeverity(enum.StrEnum):
    ERROR = "error"
    WARNING = "warning"
    INFO = "info"

class PromptValidator(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    @abc.abstractmethod
    def severity(self) -> ValidationSeverity: ...
    @abc.abstractmethod
    def validate(self, prompt: str, context: Any) -> ValidationResult: ...
