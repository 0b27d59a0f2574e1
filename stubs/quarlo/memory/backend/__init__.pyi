"""Memory stores: the storage contract MemoryBackend, parse_temporal_bound and the in-memory store."""
import abc
from datetime import datetime
from typing import Any

from quarlo.memory.feedback import Feedback
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["MemoryBackend", "InMemoryBackend", "parse_temporal_bound"]

def parse_temporal_bound(value: str) -> datetime | None:
    """An ISO 8601 date or date-time text as a local date-time without zone (an offset is converted to local time); None for anything else."""

class MemoryBackend(abc.ABC):
    """The storage contract of long-term memory records. Stores implement the nine abstract operations; the four capability properties answer False unless a store says otherwise, and callers probe optional operations (search, put_feedback, list_feedback, put_scoring_policy, get_scoring_policy, relationship_entries, close) before calling them. An operation that stands for others (query_candidates for query, relationship_entries for entries) is used only where the store's class gives it at least as deep as those; a subclass that overrides query or entries alone has them called."""
    @property
    def supports_vector_search(self) -> bool:
        """True when the store has `search` (similarity over stored embeddings). The semantic, hybrid and rank-fusion strategies call `search` only with a query vector in hand, so never while the embedder needs a corpus fit and is not fitted (the "tfidf" embedder until its `fit`, `load` or an `EmbeddingReindexer.reindex`), and only for a search the store can answer whole: every memory type, no time bound, no type lists or maximum age in the policy, and an owner only when `search` takes `user`. Otherwise they score the records of `query` themselves and `search` is not called. An answer of [] says the store searched and found nothing; the strategies then take their candidates from `query` (the semantic one only without a positive `min_score`)."""
    @property
    def supports_feedback_persistence(self) -> bool:
        """True when the store keeps feedback through put_feedback/list_feedback."""
    @property
    def supports_policy_persistence(self) -> bool:
        """True when the store keeps per-tenant scoring weights."""
    @property
    def supports_ordered_query(self) -> bool:
        """True when `query` returns newest first and applies `limit` to that order."""
    @abc.abstractmethod
    async def put(self, record: Any) -> None:
        """Stores the record under (its tenant, its id)."""
    @abc.abstractmethod
    async def get(self, id: str, tenant: str | None = None) -> Any | None:
        """The live record with `id` (of `tenant` when given), or None."""
    @abc.abstractmethod
    async def get_batch(self, ids: list[str]) -> list[Any]:
        """The live records whose id is among `ids`, from every tenant."""
    @abc.abstractmethod
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Removes the record; True when one was removed."""
    @abc.abstractmethod
    async def query(
        self, *, tenant: str | None = None, types: list[MemoryType] | None = None, after: str | None = None,
        before: str | None = None, within_days: int | None = None, limit: int | None = None,
    ) -> list[Any]:
        """The live records that pass every given filter. `within_days` keeps the records created in the last that many days: None or 0 bounds nothing, a bound further back than any date keeps every record, a negative one keeps none, and NaN is a ValueError."""
    async def query_candidates(self, **kwargs: Any) -> list[Any]:
        """The records a caller is about to score: what `query` gives for the same arguments."""
    @abc.abstractmethod
    async def count(self, tenant: str | None = None) -> int:
        """The number of records of the tenant, or of all."""
    @abc.abstractmethod
    async def entries(self, *, tenant: str | None = None) -> list[Any]:
        """The records of the tenant, or of all, for maintenance."""
    @abc.abstractmethod
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Removes expired records; the number removed."""
    @abc.abstractmethod
    async def clear(self, tenant: str | None = None) -> int:
        """Removes every record of the tenant, or of the store; the number removed."""
    async def tenants(self) -> list[str]:
        """The distinct tenants of the stored records; this base refuses (NotImplementedError)."""

class InMemoryBackend(MemoryBackend):
    """The process-local memory store: records by (tenant, id) in insertion order, relevance feedback and per-tenant scoring weights, for the life of the object. Expired records are hidden from reads and removed by delete_expired, delete or clear. Calls without a tenant act on every tenant (system operations)."""
    def __init__(self) -> None: ...
    async def put(self, record: Any) -> None:
        """Stores the record itself under (tenant, id), replacing (in place) any record there. ValueError, and nothing stored, for text without a UTF-8 form (a lone surrogate) or an embedding component outside single precision."""
    async def get(self, id: str, tenant: str | None = None) -> Any | None:
        """The live record under (tenant, id); without a tenant the one record with that id (MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold it)."""
    async def get_batch(self, ids: list[str]) -> list[Any]:
        """The live records of every tenant whose id is listed, in store order."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Removes the record under (tenant, id), expired or not; without a tenant the one record with that id (MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold it). True when one was removed."""
    async def query(
        self, *, tenant: str | None = None, types: list[MemoryType] | None = None, after: str | None = None,
        before: str | None = None, within_days: int | None = None, limit: int | None = None,
    ) -> list[Any]:
        """The live records passing every given filter, in store order; bounds are inclusive, `limit` keeps the first (None: all; an int >= 0, past 64 bits the largest; a negative or non-int limit is refused naming it, as on every store), and no record after them is looked at. `within_days` as the interface says: None or 0 bounds nothing, a negative bound keeps none, NaN is a ValueError."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records of the tenant, or of all."""
    async def entries(self, *, tenant: str | None = None) -> list[Any]:
        """Every record of the tenant, or of all, expired ones included."""
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Removes the expired records; their number."""
    async def clear(self, tenant: str | None = None) -> int:
        """Removes every record of the tenant, or all; their number. Feedback and scoring policies stay."""
    async def query_candidates(self, **kwargs: Any) -> list[Any]:
        """What `query` gives for the same keyword arguments."""
    async def tenants(self) -> list[str]:
        """The distinct tenants, sorted (tenants with only expired records included)."""
    async def put_feedback(self, feedback: Feedback, tenant: str) -> None:
        """Keeps the feedback object under the tenant."""
    async def list_feedback(
        self, tenant: str, result_id: str | None = None, limit: int | None = 100, user: str | None = None,
    ) -> list[Feedback]:
        """The tenant's feedback, oldest first, filtered by result and user, at most `limit` (None: all)."""
    async def put_scoring_policy(self, tenant: str, weights: dict[str, float]) -> None:
        """Stores a copy of the weights as the tenant's scoring policy."""
    async def get_scoring_policy(self, tenant: str) -> dict[str, float] | None:
        """A copy of the tenant's scoring weights, or None."""
    @staticmethod
    def _key(record: Any) -> tuple[str, str]: ...
    @staticmethod
    def _live(record: Any | None) -> Any | None: ...
