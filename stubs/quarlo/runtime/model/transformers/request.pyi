import abc
from typing import Any

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest

class RequestTransformer(abc.ABC):
    @abc.abstractmethod
    def transform(self, request: ModelRequest, model: ModelInfo, provider: Any) -> Any: ...
    @property
    @abc.abstractmethod
    def provider_name(self) -> str: ...
    @property
    @abc.abstractmethod
    def priority(self) -> int: ...
