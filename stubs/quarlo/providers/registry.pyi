from quarlo.core.registry import Registry

from typing import Any

class ProviderRegistry(Registry[Any]):
    def get(self, name: str) -> type: ...
