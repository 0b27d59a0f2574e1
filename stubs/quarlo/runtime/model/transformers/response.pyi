import abc
from typing import Any, AsyncIterator

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.response import ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class ResponseAdapter(abc.ABC):
    @abc.abstractmethod
    def adapt(self, raw_response: Any, model: ModelInfo, provider: Any) -> ModelResponse: ...
    @abc.abstractmethod
    def adapt_stream(self, raw_stream: AsyncIterator[Any], model: ModelInfo, provider: Any) -> AsyncIterator[ModelStreamChunk]: ...
    @property
    @abc.abstractmethod
    def provider_name(self) -> str: ...
