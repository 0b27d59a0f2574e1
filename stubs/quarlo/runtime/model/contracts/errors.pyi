from typing import Any

from quarlo.errors.base import QuarloError

class ModelRuntimeError(QuarloError):
    def __init__(self, message: str, code: str = "MODEL_RUNTIME_ERROR", **details: Any) -> None: ...

class ModelSelectionError(ModelRuntimeError):
    def __init__(self, message: str, model: str = "", capability: str = "", **details: Any) -> None: ...

class NoModelAvailableError(ModelRuntimeError):
    def __init__(self, capability: Any, candidates_count: int = 0, **details: Any) -> None: ...

class ModelUnavailableError(ModelRuntimeError):
    def __init__(self, model: str, provider: str, reason: str = "", **details: Any) -> None: ...

class RequestTransformationError(ModelRuntimeError):
    def __init__(self, message: str, provider: str = "", **details: Any) -> None: ...

class ResponseAdaptationError(ModelRuntimeError):
    def __init__(self, message: str, provider: str = "", **details: Any) -> None: ...

class StreamingError(ModelRuntimeError):
    def __init__(self, message: str, request_id: str = "", **details: Any) -> None: ...
