import abc
from typing import Any

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest

class SelectedModel:
    model: ModelInfo
    score: float
    strategy: str
    def __init__(self, model: ModelInfo, score: float = 0.0, strategy: str = "default") -> None: ...

class ModelSelector(abc.ABC):
    @abc.abstractmethod
    async def select(self, capability: ModelCapability, candidates: list[ModelInfo], request: ModelRequest, context: Any | None = None) -> SelectedModel: ...
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
