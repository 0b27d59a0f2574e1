"""The document loader contract: LoadedDocument (content, title, metadata) and the Loader protocol."""
from typing import Any, Awaitable, Protocol, runtime_checkable

class LoadedDocument:
    """One loaded document: its full text, a title ("" by default) and facts about its source (a new dict for every record)."""
    content: str
    title: str
    metadata: dict[str, Any]
    def __init__(self, content: str, title: str = "", metadata: dict[str, Any] = ...) -> None: ...

@runtime_checkable
class Loader(Protocol):
    """Anything with `async def load(self, source: str) -> LoadedDocument`; isinstance() tells whether an object has a `load` member."""
    def load(self, source: str) -> Awaitable[LoadedDocument]:
        """Awaitable: the LoadedDocument of `source`, a file path as given or, for the web loader, an http(s) URL."""

__all__ = ["LoadedDocument", "Loader"]
