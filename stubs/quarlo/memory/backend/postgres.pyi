"""PostgresBackend: the memory store on a PostgreSQL server, with optional pgvector search."""
from typing import Any, Mapping

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.feedback import Feedback
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["PostgresBackend", "PostgresError"]

class PostgresError(Exception):
    """An error of the PostgreSQL server (sqlstate holds its SQLSTATE code) or of the connection."""

    sqlstate: str

def _vector_literal(embedding: list[float]) -> str: ...

class _PostgresPool:
    async def fetch(self, sql: str, *args: Any) -> tuple[str, list[dict[str, Any]]]: ...

class PostgresBackend(MemoryBackend):
    """Memory store on a PostgreSQL server: one row of memory_records per (tenant, id), relevance feedback and per-tenant scoring weights in their own tables, and with enable_pgvector a vector(N) column for cosine search. The pool opens, and the tables are set up, on the first operation; close() releases it. Calls without a tenant act on every tenant (system operations); get and delete without a tenant refuse an id held by several tenants."""

    def __init__(self, dsn: str, enable_pgvector: bool = False, vector_size: int = 768) -> None: ...
    @property
    def supports_vector_search(self) -> bool:
        """enable_pgvector as given: True when the store keeps a vector column and has `search`."""
    @property
    def supports_ordered_query(self) -> bool:
        """True: `query` returns newest first and applies `limit` to that order."""
    @property
    def supports_feedback_persistence(self) -> bool:
        """True: the store keeps feedback through put_feedback/list_feedback."""
    @property
    def supports_policy_persistence(self) -> bool:
        """True: the store keeps per-tenant scoring weights."""
    async def _get_pool(self) -> _PostgresPool: ...
    def _row_to_record(self, row: Mapping[str, Any]) -> MemoryRecord: ...
    async def put(self, record: MemoryRecord) -> None:
        """Upserts the record's row by (tenant, id); with pgvector its vector column in the same transaction. ValueError, and nothing written, for a NUL character or a lone surrogate in any text, a number that is not finite in metadata or tags, an embedding component outside single precision, or a ttl outside PostgreSQL's INTEGER."""
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The live record; without a tenant the one record with that id (MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold it)."""
    async def get_batch(self, ids: list[str]) -> list[MemoryRecord]:
        """The live records of every tenant whose id is listed, in the server's order."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Removes the record; True when one row was removed. Without a tenant, MemoryOperationError MEMORY_AMBIGUOUS_ID (and nothing removed) when several tenants hold the id."""
    async def query(
        self,
        *,
        tenant: str | None = None,
        types: list[MemoryType] | None = None,
        after: str | None = None,
        before: str | None = None,
        within_days: int | None = None,
        limit: int | None = None,
    ) -> list[MemoryRecord]:
        """The live records passing every filter, newest first; the server applies `limit` before expired records are dropped."""
    async def query_candidates(self, **kwargs: Any) -> list[MemoryRecord]:
        """What `query` gives for the same keyword arguments."""
    async def search(
        self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float | None = None
    ) -> list[MemoryRecord]:
        """The live records nearest to `embedding` by cosine distance (pgvector), nearest first; `score_threshold` is the least cosine similarity. A query vector holding NaN, an infinity or a component past single precision is refused (ValueError "embedding[i] is ..."); one without a direction (empty, or all zeros) matches nothing: []. A `limit` past 64 bits is the largest."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records of the tenant, or of all: expired rows are not counted, as `get` does not read them."""
    async def entries(self, *, tenant: str | None = None) -> list[MemoryRecord]:
        """Every record of the tenant, or of all, expired ones included."""
    async def clear(self, tenant: str | None = None) -> int:
        """Removes every record of the tenant, or of all; their number. Feedback and policies stay."""
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Removes the rows whose ttl has run out by the host's local clock; their number."""
    async def put_feedback(self, feedback: Feedback, tenant: str) -> None:
        """Stores the feedback under the tenant (a stored id keeps its tenant, result, user and time)."""
    async def tenants(self) -> list[str]:
        """The distinct tenants holding a row, sorted."""
    async def list_feedback(
        self, tenant: str, result_id: str | None = None, limit: int | None = 100, user: str | None = None
    ) -> list[Feedback]:
        """The tenant's feedback, oldest first, filtered by result and user, at most `limit`."""
    async def put_scoring_policy(self, tenant: str, weights: dict[str, Any]) -> None:
        """Stores or replaces the tenant's scoring weights."""
    async def get_scoring_policy(self, tenant: str) -> dict[str, Any] | None:
        """The tenant's stored scoring weights, or None."""
    async def close(self) -> None:
        """Releases the pool; the next operation opens a new one."""
