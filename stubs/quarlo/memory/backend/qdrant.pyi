"""The Qdrant memory store: one point per (tenant, id) in one collection, over Qdrant's REST interface."""
import uuid
from typing import Any

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["QdrantBackend", "QDRANT_AVAILABLE"]

QDRANT_AVAILABLE: bool
_UNBOUNDED_SCROLL: int

class QdrantBackend(MemoryBackend):
    """A memory store over one Qdrant collection (created with cosine distance when missing), spoken to over REST. Expired points are hidden from reads and counts and removed by delete_expired. Calls without a tenant act on every tenant (system operations); a get or delete without a tenant of an id that several tenants hold raises MemoryOperationError (MEMORY_AMBIGUOUS_ID)."""
    _POINT_NS: uuid.UUID
    _JSON_ENCODED: tuple[str, ...]
    def __init__(self, url: str = "http://127.0.0.1:6333", collection: str = "memory", vector_size: int = 768) -> None: ...
    async def put(self, record: MemoryRecord) -> None:
        """Upserts the record's point (an empty vector when it has no embedding). ValueError, and nothing sent, for a lone surrogate in any text or an embedding component outside single precision."""
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The live record, or None."""
    async def get_batch(self, ids: list[str]) -> list[MemoryRecord]:
        """The live records of every tenant with a listed id."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Deletes the live record under (tenant, id), or without a tenant the one point with that id."""
    async def query(
        self, *, tenant: str | None = None, types: list[MemoryType] | None = None, after: str | None = None,
        before: str | None = None, within_days: int | None = None, limit: int | None = None,
    ) -> list[MemoryRecord]:
        """The live records passing every filter, in the server's order; `limit` counts live records."""
    async def search(
        self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float | None = None,
    ) -> list[MemoryRecord]:
        """The server's nearest points by cosine similarity, best first, as records. A query vector holding NaN, an infinity or a component past single precision is refused (ValueError "embedding[i] is ..."); one without a direction (empty, or all zeros) matches nothing: [], without a request. A `limit` past the most points a scroll reads (10**9) is that bound."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records."""
    async def entries(self, *, tenant: str | None = None) -> list[MemoryRecord]:
        """The live records, as `query` with the tenant alone."""
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Deletes the expired points of the tenant, or of all; their number."""
    async def clear(self, tenant: str | None = None) -> int:
        """Deletes every point of the tenant and returns their number; without a tenant recreates the collection empty and returns 0."""
    async def query_candidates(self, **kwargs: Any) -> list[MemoryRecord]:
        """What `query` gives for the same keyword arguments."""
    async def tenants(self) -> list[str]:
        """Refused: this store does not enumerate tenants (NotImplementedError)."""
    @staticmethod
    def _point_id(tenant: str, id: str) -> str: ...
    @staticmethod
    def _to_payload(record: MemoryRecord) -> dict[str, Any]: ...
    @staticmethod
    def _from_payload(payload: dict[str, Any]) -> MemoryRecord: ...
