"""Incremental indexing: content_hash, IncrementalPlan, diff_records and the record managers."""
import abc
from collections.abc import Mapping

class IncrementalPlan:
    """What an ingest run does: keys to index, keys to delete, keys left unchanged."""
    to_index: list[str]
    to_delete: list[str]
    unchanged: list[str]
    def __init__(self, to_index: list[str], to_delete: list[str], unchanged: list[str]) -> None: ...

def content_hash(text: str) -> str:
    """The SHA-256 digest of the text's UTF-8 bytes as 64 lower-case hexadecimal characters. UnicodeEncodeError
    for a text holding a lone surrogate."""
def diff_records(new_records: Mapping[str, str], existing: Mapping[str, str]) -> IncrementalPlan:
    """The IncrementalPlan from the current record map to the stored one: new or changed keys to index (new
    map's order), keys with the same hash unchanged, keys only the stored map has to delete (its order)."""

class RecordManager(abc.ABC):
    """Remembers each namespace's record map (key -> content hash) between ingest runs."""
    @abc.abstractmethod
    async def list_keys(self, namespace: str) -> dict[str, str]:
        """The namespace's record map: a new dict, empty when it has no records."""
    @abc.abstractmethod
    async def set_keys(self, namespace: str, records: dict[str, str]) -> None:
        """Replaces the namespace's records with exactly `records`."""
    @abc.abstractmethod
    async def delete_namespace(self, namespace: str) -> None:
        """Removes every record of the namespace (none is no error)."""

class InMemoryRecordManager(RecordManager):
    """Record maps in process memory; every read and write copies the map."""
    def __init__(self) -> None: ...
    async def list_keys(self, namespace: str) -> dict[str, str]:
        """The namespace's record map (a new dict), empty when it has none."""
    async def set_keys(self, namespace: str, records: dict[str, str]) -> None:
        """Stores a copy of `records` as the namespace's whole record map."""
    async def delete_namespace(self, namespace: str) -> None:
        """Forgets the namespace's records."""
    @property
    def _store(self) -> dict[str, dict[str, str]]: ...

class SQLiteRecordManager(RecordManager):
    """Record maps in the SQLite table knowledge_index_records; one connection behind one lock, every operation one job on a worker thread. Database errors arrive as the sqlite3 module's exceptions, their messages naming the database file."""
    def __init__(self, path: str = ":memory:") -> None: ...
    @property
    def _path(self) -> str: ...
    async def list_keys(self, namespace: str) -> dict[str, str]:
        """The namespace's record map (a new dict), empty when it has none."""
    async def set_keys(self, namespace: str, records: dict[str, str]) -> None:
        """Replaces the namespace's records with `records` in one transaction."""
    async def delete_namespace(self, namespace: str) -> None:
        """Removes the namespace's records."""

__all__ = ["IncrementalPlan", "InMemoryRecordManager", "RecordManager", "SQLiteRecordManager", "content_hash",
           "diff_records"]
