"""The request transformer interface."""
import abc
from typing import Any

from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest

class RequestTransformer(abc.ABC):
    """Turns a ModelRequest into the form one provider expects: transform, provider_name and priority, all abstract."""
    @abc.abstractmethod
    def transform(self, request: ModelRequest, model: ModelInfo, provider: Any) -> Any:
        """The request in the provider's form."""
    @property
    @abc.abstractmethod
    def provider_name(self) -> str:
        """The name of the provider served."""
    @property
    @abc.abstractmethod
    def priority(self) -> int:
        """An integer; nothing in the runtime reads it."""
