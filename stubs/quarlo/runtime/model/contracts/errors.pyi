"""The model runtime's exceptions."""
from typing import Any

from quarlo.errors.base import QuarloError

class ModelRuntimeError(QuarloError):
    """Root of the model runtime's errors."""
    def __init__(self, message: str, code: str = "MODEL_RUNTIME_ERROR", **details: Any) -> None: ...

class ModelSelectionError(ModelRuntimeError):
    """A model could not be selected."""
    def __init__(self, message: str, model: str = "", capability: str = "", **details: Any) -> None: ...

class NoModelAvailableError(ModelRuntimeError):
    """No candidate model passes the constraints."""
    def __init__(self, capability: Any, candidates_count: int = 0, **details: Any) -> None: ...

class ModelUnavailableError(ModelRuntimeError):
    """A model is unavailable from its provider."""
    def __init__(self, model: str, provider: str, reason: str = "", **details: Any) -> None: ...

class RequestTransformationError(ModelRuntimeError):
    """A request could not be turned into a provider call."""
    def __init__(self, message: str, provider: str = "", **details: Any) -> None: ...

class ResponseAdaptationError(ModelRuntimeError):
    """A provider's answer could not be adapted."""
    def __init__(self, message: str, provider: str = "", **details: Any) -> None: ...

class StreamingError(ModelRuntimeError):
    """A streamed answer failed."""
    def __init__(self, message: str, request_id: str = "", **details: Any) -> None: ...
