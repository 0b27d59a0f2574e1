"""The registry of provider classes by name."""
from quarlo.core.registry import Registry

from typing import Any

class ProviderRegistry(Registry[Any]):
    """Provider classes by name. A lookup of an unregistered name raises ProviderNotFoundError."""
    def get(self, name: str) -> type:
        """The provider class registered under `name`; ProviderNotFoundError when there is none."""
