import abc
from typing import Any

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk

class StreamingAdapter(abc.ABC):
    @abc.abstractmethod
    def adapt_chunk(self, raw_chunk: Any, model: ModelInfo, provider: Any) -> ModelStreamChunk: ...
    @property
    @abc.abstractmethod
    def provider_name(self) -> str: ...
