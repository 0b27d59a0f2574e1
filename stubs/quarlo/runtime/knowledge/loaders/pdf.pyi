from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class PDFLoader:
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument: ...

__all__ = ["PDFLoader"]
