"""The token-limit validator."""
from typing import Any

from quarlo.runtime.prompt.validators.base import PromptValidator, ValidationResult, ValidationSeverity

class TokenLimitValidator(PromptValidator):
    """Refuses a prompt whose token estimate exceeds a limit (default 8000)."""
    def __init__(self, max_tokens: int = 8000) -> None: ...
    @property
    def name(self) -> str:
        """The validator's identifier."""
    @property
    def severity(self) -> ValidationSeverity:
        """ValidationSeverity.ERROR."""
    def validate(self, prompt: str, context: Any) -> ValidationResult:
        """Fails when estimate_token_count(prompt) is greater than the limit; equal passes."""
