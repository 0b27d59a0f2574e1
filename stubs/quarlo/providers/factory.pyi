"""The shared provider registry, register() and create()."""
from typing import Any

from quarlo.providers.base import LLMProvider
from quarlo.providers.registry import ProviderRegistry

_default_registry: ProviderRegistry | None

def _get_default_registry() -> ProviderRegistry: ...
def default_registry() -> ProviderRegistry:
    """The process-wide provider registry (the one quarlo.providers fills at import)."""
def register(name: str, provider_class: type, registry: ProviderRegistry | None = None) -> None:
    """Stores `provider_class` under `name` (in the shared registry unless one is given), replacing an entry of that name."""
def create(name: str, registry: ProviderRegistry | None = None, **kwargs: Any) -> LLMProvider:
    """Builds a new provider of the class registered under `name`, passing the keyword options to its constructor by name. Raises ProviderNotFoundError for an unregistered name."""
