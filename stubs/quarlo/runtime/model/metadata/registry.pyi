"""The model metadata registry."""
from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo

class ModelMetadataRegistry:
    """The in-process catalogue of models: one ModelInfo per provider and name, in registration order. Records are held and returned by reference, so every holder sees update_metrics' new averages."""
    def __init__(self) -> None: ...
    def register(self, model: ModelInfo) -> None:
        """Stores `model` under its provider and name, replacing a record already stored there."""
    def unregister(self, provider: str, model: str) -> None:
        """Removes the record `model` of `provider`; a provider left without records is removed. Unknown names do nothing."""
    def get(self, model: str, provider: str | None = None) -> ModelInfo | None:
        """The record named `model` of `provider`, or, without a provider, of the first provider holding that name; None when there is none."""
    def list_models(self, capability: ModelCapability | str | None = None, provider: str | None = None, include_deprecated: bool = False) -> list[ModelInfo]:
        """The records offering `capability` (a ModelCapability or its value), of `provider` or of all providers, in registration order; deprecated ones only with include_deprecated."""
    def list_providers(self) -> list[str]:
        """The provider names in registration order."""
    def search(self, query: str, capability: ModelCapability | str | None = None) -> list[ModelInfo]:
        """The records whose name, display name or description contains `query`, ignoring case (deprecated ones included), optionally only those offering `capability`."""
    def update_metrics(self, model: str, provider: str, latency_ms: float, first_token_ms: float | None = None, success: bool = True) -> None:
        """Folds a latency (and a first-token time, when given) into the record's averages: the new average is the mean of the old one and the sample. `success` is accepted and has no effect."""
    @property
    def _models(self) -> dict[str, dict[str, ModelInfo]]: ...
