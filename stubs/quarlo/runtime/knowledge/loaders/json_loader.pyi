"""JSON files, parsed and written back with two-space indentation."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class JSONLoader:
    """JSON files, parsed and written back with two-space indentation."""
    def __init__(self) -> None: ...
    async def load(self, source: str) -> LoadedDocument:
        """Parses the JSON file at `source` (a path; any readable regular file, so do not pass untrusted paths) and
        writes it back indented by two spaces, non-ASCII kept, integers exact. Title: the file name without
        its last extension; metadata: path and loader "json". FileNotFoundError "JSON source not found:
        <source>"; json.JSONDecodeError for text that is not one JSON value."""

__all__ = ["JSONLoader"]
