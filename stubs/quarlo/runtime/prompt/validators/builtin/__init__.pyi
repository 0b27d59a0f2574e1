"""The built-in prompt validators."""
from quarlo.runtime.prompt.validators.builtin.empty import EmptyPromptValidator as EmptyPromptValidator
from quarlo.runtime.prompt.validators.builtin.token_limit import TokenLimitValidator as TokenLimitValidator

__all__ = ["EmptyPromptValidator", "TokenLimitValidator"]
