"""PDF files, the text of every page in page order."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class PDFLoader:
    """PDF files, the text of every page in page order."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the PDF file at `source` (a path; any readable regular file, so do not pass untrusted paths): the
        pages' texts joined by blank lines and trimmed. Title: the document's Title, else the file name
        without its last extension; metadata: path, loader "pdf" and pages. ValueError naming the file for a
        damaged, encrypted or non-PDF file, and naming the page and the limit for a page that draws more than
        100,000 characters (the reader's limit a page: its text layout costs about 1.3 KB a character)."""

__all__ = ["PDFLoader"]
