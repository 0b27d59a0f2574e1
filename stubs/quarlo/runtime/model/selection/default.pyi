"""The default model selector."""
from typing import Any

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest
from quarlo.runtime.model.selection.selector import ModelSelector, SelectedModel

class DefaultModelSelector(ModelSelector):
    """Filters the candidates (deprecated, capability, context window, output limit), honours the request's user_preference, and otherwise picks the best score: 100, plus up to 30 for a low prompt price and up to 20 for a low average latency, minus 50 over the cost budget and 30 over the latency target. Earlier candidates win ties."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """"default"."""
    async def select(self, capability: ModelCapability, candidates: list[ModelInfo], request: ModelRequest, context: Any | None = None) -> SelectedModel:
        """The SelectedModel for `request` among `candidates` (in their order); raises NoModelAvailableError when none passes the constraints. `context` is ignored. Never suspends."""
    def _passes_constraints(self, model: ModelInfo, capability: ModelCapability, request: ModelRequest) -> bool: ...
    def _score(self, model: ModelInfo, request: ModelRequest) -> float: ...
