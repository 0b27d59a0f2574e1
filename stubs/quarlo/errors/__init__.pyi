"""quarlo's error hierarchy: the root QuarloError and the most used classes of its families."""
from quarlo.errors.agent import AgentError as AgentError, AgentNotFoundError as AgentNotFoundError
from quarlo.errors.base import QuarloError as QuarloError
from quarlo.errors.config import ConfigError as ConfigError, ConfigValidationError as ConfigValidationError
from quarlo.errors.memory import MemoryOperationError as MemoryOperationError, MemoryStorageError as MemoryStorageError
from quarlo.errors.middleware import MiddlewareError as MiddlewareError
from quarlo.errors.provider import (
    ProviderError as ProviderError,
    ProviderNotFoundError as ProviderNotFoundError,
    ProviderRateLimitError as ProviderRateLimitError,
    ProviderTimeoutError as ProviderTimeoutError,
)
from quarlo.errors.speech import SpeechProviderNotFoundError as SpeechProviderNotFoundError
from quarlo.errors.tool import ToolError as ToolError, ToolNotFoundError as ToolNotFoundError

__all__ = [
    "QuarloError",
    "AgentError",
    "AgentNotFoundError",
    "ConfigError",
    "ConfigValidationError",
    "MemoryOperationError",
    "MemoryStorageError",
    "MiddlewareError",
    "ProviderError",
    "ProviderNotFoundError",
    "ProviderRateLimitError",
    "ProviderTimeoutError",
    "SpeechProviderNotFoundError",
    "ToolError",
    "ToolNotFoundError",
]
