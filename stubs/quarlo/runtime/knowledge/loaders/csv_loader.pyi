"""CSV files, one line of column: value pairs per record."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class CSVLoader:
    """CSV files, one line of column: value pairs per record."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Reads the CSV file at `source` (a path; any readable regular file, so do not pass untrusted paths) in
        header mode: one line "name: value, ..." per record (a missing cell None, surplus cells as
        "None: [...]"). Title: the file name without its last extension; metadata: path and loader "csv"."""

__all__ = ["CSVLoader"]
