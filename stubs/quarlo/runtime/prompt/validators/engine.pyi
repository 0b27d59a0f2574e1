"""The prompt validator engine and its verdict record."""
from typing import Any

from quarlo.runtime.prompt.validators.base import PromptValidator, ValidationResult

class PromptValidationResult:
    """The verdict of one validation run."""
    passed: bool
    prompt: str
    results: list[ValidationResult]
    def __init__(self, passed: bool, prompt: str, results: list[ValidationResult] = ...) -> None: ...
    @property
    def errors(self) -> list[ValidationResult]:
        """Every finding whose `valid` is false, in order."""
    @property
    def warnings(self) -> list[ValidationResult]:
        """Every finding whose `valid` is true and whose error_code is "warning", in order."""

class PromptValidatorEngine:
    """Runs prompt validators in order and gives one verdict."""
    @property
    def _validators(self) -> list[PromptValidator]: ...
    def __init__(self, validators: list[PromptValidator] | None = None) -> None: ...
    def add_validator(self, validator: PromptValidator) -> None:
        """Appends `validator` to the running order (no duplicate check)."""
    async def validate(self, prompt: str, context: Any) -> PromptValidationResult:
        """Runs every validator in order over the current text and returns the verdict."""
