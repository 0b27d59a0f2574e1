"""The response adapter interface."""
import abc
from typing import Any, AsyncIterator

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.response import ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class ResponseAdapter(abc.ABC):
    """Turns one provider's raw answer into a ModelResponse (adapt) and its stream into ModelStreamChunk records (adapt_stream); provider_name names the provider. All abstract."""
    @abc.abstractmethod
    def adapt(self, raw_response: Any, model: ModelInfo, provider: Any) -> ModelResponse:
        """The raw answer as a ModelResponse."""
    @abc.abstractmethod
    def adapt_stream(self, raw_stream: AsyncIterator[Any], model: ModelInfo, provider: Any) -> AsyncIterator[ModelStreamChunk]:
        """An asynchronous iterator of ModelStreamChunk made from `raw_stream`; an ordinary call."""
    @property
    @abc.abstractmethod
    def provider_name(self) -> str:
        """The name of the provider served."""
