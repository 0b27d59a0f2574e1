"""The prompt validator contract: ValidationSeverity and PromptValidator."""
import abc
import enum
from typing import Any

from quarlo.tools.contracts import ValidationResult as ValidationResult

class ValidationSeverity(enum.StrEnum):
    """How a validator's findings are treated."""
    ERROR = "error"
    WARNING = "warning"
    INFO = "info"

class PromptValidator(abc.ABC):
    """A named check with a fixed severity over the composed prompt text."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The validator's identifier."""
    @property
    @abc.abstractmethod
    def severity(self) -> ValidationSeverity:
        """The ValidationSeverity whose value the validator writes as error_code."""
    @abc.abstractmethod
    def validate(self, prompt: str, context: Any) -> ValidationResult:
        """Checks `prompt` and returns one ValidationResult; reports failures, never raises them."""
