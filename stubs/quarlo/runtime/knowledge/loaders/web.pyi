from typing import Any

from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class WebLoader:
    def __init__(self, fetcher: Any = None) -> None: ...
    @property
    def _fetcher(self) -> Any: ...
    async def load(self, source: str) -> LoadedDocument: ...

__all__ = ["WebLoader"]
