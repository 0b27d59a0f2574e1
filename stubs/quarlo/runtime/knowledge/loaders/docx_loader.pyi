"""DOCX documents, one line per body paragraph and per row of a body table."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class DOCXLoader:
    """DOCX documents, one line per body paragraph and per row of a body table."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the DOCX document at `source` (a path; any readable regular file, so do not pass untrusted paths):
        the texts of the paragraphs directly in the body, one per line, and where a table stands in the body one
        line per row, its cells' texts separated by tabs (headers, footers and notes are not read).
        ValueError naming the file for a damaged document or one over the zip-bomb limits."""

__all__ = ["DOCXLoader"]
