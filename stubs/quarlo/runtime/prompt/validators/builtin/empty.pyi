"""The empty-prompt validator."""
from typing import Any

from quarlo.runtime.prompt.validators.base import PromptValidator, ValidationResult, ValidationSeverity

class EmptyPromptValidator(PromptValidator):
    """Refuses a prompt that is empty or holds nothing but white space."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The validator's identifier."""
    @property
    def severity(self) -> ValidationSeverity:
        """ValidationSeverity.ERROR."""
    def validate(self, prompt: str, context: Any) -> ValidationResult:
        """Fails with "Prompt is empty" when the prompt is empty or only white space."""
