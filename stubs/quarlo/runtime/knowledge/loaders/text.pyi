"""Plain text and Markdown files, taken as they are."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class TextLoader:
    """Plain text and Markdown files, taken as they are."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the file at `source` (a path; any readable regular file, so do not pass untrusted paths) as strict
        UTF-8 with line ends made line feeds. Title: the file name without its last extension; metadata:
        path (normal form) and loader "text". FileNotFoundError "Text source not found: <source>"."""

__all__ = ["TextLoader"]
