from typing import Any, Awaitable, Protocol, runtime_checkable

class LoadedDocument:
    content: str
    title: str
    metadata: dict[str, Any]
    def __init__(self, content: str, title: str = "", metadata: dict[str, Any] = ...) -> None: ...

@runtime_checkable
class Loader(Protocol):
    def load(self, source: str) -> Awaitable[LoadedDocument]: ...

__all__ = ["LoadedDocument", "Loader"]
