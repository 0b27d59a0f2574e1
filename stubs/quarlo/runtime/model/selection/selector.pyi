"""The model selector interface and the record a selector returns."""
import abc
from typing import Any

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest

class SelectedModel:
    """The model a selector chose, its score and the selector's name."""
    model: ModelInfo
    score: float
    strategy: str
    def __init__(self, model: ModelInfo, score: float = 0.0, strategy: str = "default") -> None: ...

class ModelSelector(abc.ABC):
    """Chooses the model that serves a request among the candidates offered: select and name."""
    @abc.abstractmethod
    async def select(self, capability: ModelCapability, candidates: list[ModelInfo], request: ModelRequest, context: Any | None = None) -> SelectedModel:
        """The SelectedModel for `request` among `candidates`; raises NoModelAvailableError when none can serve it."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The selector's name, carried in SelectedModel.strategy."""
