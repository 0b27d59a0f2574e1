"""Prompt validators: the contract, the result record and the severities."""
from quarlo.runtime.prompt.validators.base import PromptValidator as PromptValidator
from quarlo.runtime.prompt.validators.base import ValidationResult as ValidationResult
from quarlo.runtime.prompt.validators.base import ValidationSeverity as ValidationSeverity

__all__ = ["PromptValidator", "ValidationResult", "ValidationSeverity"]
