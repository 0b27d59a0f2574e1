"""HTML files, reduced to the text of their main region."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class HTMLLoader:
    """HTML files, reduced to the text of their main region."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the HTML file at `source` (a path; any readable regular file, so do not pass untrusted paths) as
        strict UTF-8 and keeps the text of its main region (as extract_smart does). Title: the page title
        or ""; metadata: path and loader "html". FileNotFoundError "HTML source not found: <source>"."""

__all__ = ["HTMLLoader"]
