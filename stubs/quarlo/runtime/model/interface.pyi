import abc
from typing import Any, AsyncIterator

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest
from quarlo.runtime.model.contracts.response import ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class ModelRuntimeInterface(abc.ABC):
    @abc.abstractmethod
    async def execute(self, request: ModelRequest, context: Any | None = None) -> ModelResponse: ...
    @abc.abstractmethod
    def stream(self, request: ModelRequest, context: Any | None = None, provider: Any | None = None) -> AsyncIterator[ModelStreamChunk]: ...
    @abc.abstractmethod
    async def batch(self, requests: list[ModelRequest], context: Any | None = None) -> list[ModelResponse]: ...
    @abc.abstractmethod
    def list_models(self, capability: ModelCapability | str | None = None) -> list[ModelInfo]: ...
    @abc.abstractmethod
    def get_model_info(self, model: str, provider: str | None = None) -> ModelInfo | None: ...
    @abc.abstractmethod
    def supports_streaming(self, model: str, capability: ModelCapability | str) -> bool: ...
