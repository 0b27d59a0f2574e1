"""The SQLite memory store: records, feedback and scoring policies in one SQLite database (WAL journal, one connection per store), with an in-process cache of decoded embeddings for exhaustive cosine search."""
from typing import Any, Mapping

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.candidate import ScoringCandidate
from quarlo.memory.feedback import Feedback
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["SQLiteBackend"]

_REPAIR_BATCH: int
_LEXICAL_SCAN_COLUMNS: str

def _normalize_temporal_bound(value: str) -> str | None: ...

class SQLiteBackend(MemoryBackend):
    """A memory store over one SQLite database file (":memory:": a private database that lives as long as the connection). Every operation runs its statements on a worker thread under the store's lock; writes are committed before the operation returns. Calls without a tenant act on every tenant (system operations); a get or delete without a tenant of an id that several tenants hold raises MemoryOperationError (MEMORY_AMBIGUOUS_ID)."""
    _RECORD_COLUMNS: tuple[str, ...]
    _CREATE_RECORDS_SQL: str
    def __init__(self, path: str = ":memory:", max_cached_vectors: int | None = None) -> None: ...
    async def put(self, record: MemoryRecord) -> None:
        """Stores the record under (tenant, id), replacing the whole row, and commits."""
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The live record under (tenant, id); without a tenant the one record with that id."""
    async def get_batch(self, ids: list[str]) -> list[MemoryRecord]:
        """The live records of every tenant whose id is listed, each once."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Deletes the row under (tenant, id), expired or not; without a tenant the one row with that id. True when a row was deleted."""
    async def query(
        self, *, tenant: str | None = None, types: list[MemoryType] | None = None, after: str | None = None,
        before: str | None = None, within_days: int | None = None, limit: int | None = None, user: str | None = None,
    ) -> list[MemoryRecord]:
        """The live records passing every given filter, newest first; `limit` counts live records."""
    async def query_candidates(  # type: ignore[override]  # takes the seven keywords of query, not any
        self, *, tenant: str | None = None, types: list[MemoryType] | None = None, after: str | None = None,
        before: str | None = None, within_days: int | None = None, limit: int | None = None, user: str | None = None,
    ) -> list[ScoringCandidate]:
        """The same scan as `query` as ScoringCandidates, whose hydrate() builds the full record. Read in place of `query` only where the class gives it at least as deep as `query` (a subclass that overrides query alone has its query called)."""
    async def search(
        self, embedding: list[float], tenant: str | None = None, limit: int = 10,
        score_threshold: float | None = None, user: str | None = None,
    ) -> list[MemoryRecord]:
        """Up to `limit` live records whose embeddings are most cosine-similar to `embedding`, best first (equal scores by tenant, then id). MemoryEmbeddingDimensionError when no stored vector has the query's width but some have another. A query vector holding NaN, an infinity or a component past single precision is refused (ValueError "embedding[i] is ..."); one without a direction (empty, or all zeros) matches nothing: []. A `limit` past 64 bits is the largest; a negative or non-int one is refused (ValueError or TypeError naming it). `score_threshold` is any number but NaN (-inf keeps every record, inf none); text is refused, not parsed. The retrieval strategies call it only with a query vector and for a search it can answer whole (see MemoryBackend.supports_vector_search); otherwise they score the records of `query` themselves."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records."""
    async def entries(self, *, tenant: str | None = None) -> list[MemoryRecord]:
        """Every record of the tenant, or of all, expired ones included."""
    async def clear(self, tenant: str | None = None) -> int:
        """Deletes every record of the tenant, or all records; their number. Drops the vector cache."""
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Deletes the records past their time to live; their number."""
    async def put_feedback(self, feedback: Feedback, tenant: str) -> None:
        """Stores one feedback entry under the tenant (replacing one with the same id)."""
    async def relationship_entries(self, *, tenant: str | None = None) -> list[MemoryRecord]:
        """The records that carry at least one relationship link. The memory graph reads them in place of `entries` only where the class gives this at least as deep as `entries`."""
    async def tenants(self) -> list[str]:
        """The distinct tenants, sorted."""
    async def list_feedback(
        self, tenant: str, result_id: str | None = None, limit: int | None = 100, user: str | None = None,
    ) -> list[Feedback]:
        """The tenant's feedback, oldest first, at most `limit` (None: all)."""
    async def put_scoring_policy(self, tenant: str, weights: dict[str, Any]) -> None:
        """Stores the tenant's scoring weights, replacing earlier ones."""
    async def get_scoring_policy(self, tenant: str) -> dict[str, Any] | None:
        """The tenant's scoring weights, or None."""
    def close(self) -> None:
        """Closes the connection and drops the vector cache. The next operation opens the file again (a ":memory:" database is gone)."""
    @staticmethod
    def _owner_matches(rec_user: str | None, user: str | None) -> bool: ...
    @staticmethod
    def _decode_json_col(raw: str) -> Any: ...
    def _row_to_record(
        self, row: Mapping[str, Any], vectors: Mapping[tuple[str, str], tuple[str, str | None, list[float], float]] | None = None,
        *, embedding_col: bool = True,
    ) -> MemoryRecord:
        """The MemoryRecord of one stored row: `row` maps column names to the stored values (a column it lacks was not read), `vectors` is the read's vector cache map {(tenant, id): (tenant, owner, vector, norm)} or None, `embedding_col` whether the row was read with its embedding_json. Every read (get, get_batch, query, the candidates' hydrate, entries, relationship_entries, search) turns its rows into records through this method when the class replaces it; the built-in class decodes them natively."""
