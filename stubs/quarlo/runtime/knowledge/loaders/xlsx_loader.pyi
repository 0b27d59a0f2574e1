"""XLSX workbooks, one titled section of row lines per worksheet."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class XLSXLoader:
    """XLSX workbooks, one titled section of row lines per worksheet."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the XLSX workbook at `source` (a path; any readable regular file, so do not pass untrusted paths)
        in values mode: per worksheet "# title" and one line of cells joined by ", " per row from A1.
        ValueError naming the file for a damaged workbook or one over the zip-bomb limits, and naming the file and
        the limit for one whose text would be longer than 100 times the file's size or 64 MiB, whichever is more."""

__all__ = ["XLSXLoader"]
