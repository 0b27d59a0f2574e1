"""The streaming adapter interface."""
import abc
from typing import Any

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class StreamingAdapter(abc.ABC):
    """Turns one raw streamed piece of a provider into a ModelStreamChunk: adapt_chunk and provider_name, abstract."""
    @abc.abstractmethod
    def adapt_chunk(self, raw_chunk: Any, model: ModelInfo, provider: Any) -> ModelStreamChunk:
        """The piece as a ModelStreamChunk."""
    @property
    @abc.abstractmethod
    def provider_name(self) -> str:
        """The name of the provider served."""
