from typing import Any, Protocol, runtime_checkable

class LoadedDocument:
    content: str
    title: str
    metadata: dict[str, Any]
    def __init__(self, content: str, title: str = "", metadata: dict[str, Any] = ...) -> None: ...

@runtime_checkable
class Loader(Protocol):
    async def load(self, source: str) -> LoadedDocument: ...

__all__ = ["LoadedDocument", "Loader"]
