from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class DOCXLoader:
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument: ...

__all__ = ["DOCXLoader"]
