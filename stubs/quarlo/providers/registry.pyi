from quarlo.core.registry import Registry

class ProviderRegistry(Registry):
    def get(self, name: str) -> type: ...
