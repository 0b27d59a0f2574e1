"""RedisBackend: the memory store on a Redis server."""
from typing import Any

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["RedisBackend", "RedisError", "RedisConnectionError"]

_SEPARATOR: str

class RedisError(Exception):
    """An error reply of the Redis server or a failed transaction."""

class RedisConnectionError(RedisError, ConnectionError):
    """The Redis server could not be reached, or the connection broke."""

class _RedisClient:
    async def execute_command(self, *args: Any) -> Any: ...

class RedisBackend(MemoryBackend):
    """Memory store on a Redis server: one hash of 35 text fields per record under prefix + 'record:' + tenant + NUL + id, one set of ids per tenant under prefix + 'tenant:' + tenant, and a server-side expiry for records whose ttl is set and not zero. Hashes of the older layout (tenant ':' id) are still read and removed. The client opens on the first operation and is released by close(). Calls without a tenant act on every tenant (system operations); get and delete without a tenant refuse an id held by several tenants."""

    def __init__(self, url: str = "redis://127.0.0.1:6379/0", prefix: str = "memory:") -> None: ...
    @property
    def supports_vector_search(self) -> bool:
        """False: the store has no similarity search."""
    @property
    def supports_feedback_persistence(self) -> bool:
        """False: the store keeps no relevance feedback."""
    @property
    def supports_policy_persistence(self) -> bool:
        """False: the store keeps no per-tenant scoring weights."""
    @property
    def supports_ordered_query(self) -> bool:
        """False: `query` returns store order, not newest first."""
    async def put(self, record: MemoryRecord) -> None:
        """Writes the record's hash, its server-side expiry (ttl set and not zero) and its tenant-set entry as one transaction, removing the tenant's own older-layout copy. ValueError, and nothing written, for a lone surrogate in any text, an embedding component outside single precision or a ttl beyond what a Redis expiry holds."""
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The live record; without a tenant the one record with that id (MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold it)."""
    async def get_batch(self, ids: list[str]) -> list[MemoryRecord]:
        """The live records of every tenant whose id is listed, in the order of `ids`."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Removes the record's hash and index entry; True when one was removed. Without a tenant, MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold the id."""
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
        """The live records passing every filter (inclusive creation-time bounds), unordered; `limit` keeps the first found."""
    async def query_candidates(self, **kwargs: Any) -> list[MemoryRecord]:
        """What `query` gives for the same keyword arguments."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records of the tenant's id set, or (no tenant) of the record keys of both layouts: expired records and ids whose hash the server has dropped are not counted, as `get` does not read them."""
    async def entries(self, *, tenant: str | None = None) -> list[MemoryRecord]:
        """Every stored record of the tenant, or of all, expired ones included."""
    async def delete_expired(self, tenant: str | None = None) -> int:
        """Deletes the expired records of the tenant, or of all; their number."""
    async def clear(self, tenant: str | None = None) -> int:
        """With a tenant: removes its records and id set, giving the set's size. Without: deletes every key under the prefix, giving their number (refused for an empty prefix)."""
    async def tenants(self) -> list[str]:
        """Not supported: the store cannot list its tenants (NotImplementedError)."""
    async def close(self) -> None:
        """Releases the client; the next operation opens a new one."""
    async def _get_client(self) -> _RedisClient: ...
    async def _read_hash(self, client: _RedisClient, id: str, tenant: str) -> dict[str, str] | None: ...
    async def _keys_for_id(self, client: _RedisClient, id: str) -> list[str]: ...
    def _key(self, id: str, tenant: str) -> str: ...
    def _legacy_key(self, id: str, tenant: str) -> str: ...
    def _tenant_index_key(self, tenant: str) -> str: ...
    def _scan_patterns(self, id: str) -> tuple[str, str]: ...
    @staticmethod
    def _split_key(rest: str) -> tuple[str, str]: ...
    def _serialize(self, record: MemoryRecord) -> dict[str, str]: ...
    def _deserialize(self, data: dict[str, str]) -> MemoryRecord: ...
