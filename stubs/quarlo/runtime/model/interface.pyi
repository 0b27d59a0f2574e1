"""The model runtime interface."""
import abc
from typing import Any, AsyncIterator

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest
from quarlo.runtime.model.contracts.response import ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class ModelRuntimeInterface(abc.ABC):
    """The contract of a model runtime: execute, stream and batch requests, and list and describe its models. Every operation is abstract."""
    @abc.abstractmethod
    async def execute(self, request: ModelRequest, context: Any | None = None) -> ModelResponse:
        """Runs one request to its ModelResponse."""
    @abc.abstractmethod
    def stream(self, request: ModelRequest, context: Any | None = None, provider: Any | None = None) -> AsyncIterator[ModelStreamChunk]:
        """Returns an asynchronous iterator of the request's ModelStreamChunk records."""
    @abc.abstractmethod
    async def batch(self, requests: list[ModelRequest], context: Any | None = None) -> list[ModelResponse]:
        """Runs the requests together; their responses in request order."""
    @abc.abstractmethod
    def list_models(self, capability: ModelCapability | str | None = None) -> list[ModelInfo]:
        """The models offering `capability` (all when None)."""
    @abc.abstractmethod
    def get_model_info(self, model: str, provider: str | None = None) -> ModelInfo | None:
        """The ModelInfo of `model`, or None."""
    @abc.abstractmethod
    def supports_streaming(self, model: str, capability: ModelCapability | str) -> bool:
        """Whether `model` streams."""
