"""The memory graph: typed links between memory records per tenant, rebuilt from stored records once."""
import logging
from typing import Any, Awaitable, Callable, Iterable, Sequence

from quarlo.memory.record import MemoryRecord

_DEFAULT_TENANT: str
_RELATIONSHIP_FIELDS: tuple[tuple[str, str], ...]
RecordSource = Callable[[str], Awaitable[Sequence[MemoryRecord]]]
logger: logging.Logger

class MemoryGraph:
    """Directed, named links between memory ids, kept in memory per tenant namespace (tenant None is the default namespace). With a record source (an async callable tenant -> records), a namespace's links are rebuilt from its stored records before its first traversal or listing. The operations reach each other through the instance: a subclass's own create, ensure_rehydrated, rehydrate, traverse or get_relationships is what the others call."""
    def __init__(self, record_source: RecordSource | None = None) -> None: ...
    @staticmethod
    def _resolve_tenant(tenant: str | None) -> str: ...
    @property
    def node_count(self) -> int:
        """Keys of the forward index plus keys of the reverse index, over all namespaces."""
    @property
    def edge_count(self) -> int:
        """The number of links over all namespaces, duplicates included."""
    async def create(self, source: str, target: str, relationship: str, properties: dict[str, Any] | None = None,
                     tenant: str | None = None) -> None:
        """Adds one link source -> target named `relationship` (no presence test). A non-empty `properties` dict is stored itself, not copied."""
    async def rehydrate(self, records: Iterable[MemoryRecord], tenant: str | None = None) -> int:
        """Adds the links named by the records' related_to, derived_from, contradicts and supports fields that the graph lacks, for records of this namespace that are not deleted; returns how many were added."""
    async def ensure_rehydrated(self, tenant: str | None = None) -> int:
        """Rebuilds the namespace's links from the record source once (never the default namespace); returns the links this call added. A failure is logged as a warning and gives 0; the next call tries again."""
    async def store_record_relationships(self, record: MemoryRecord, tenant: str | None = None) -> None:
        """Adds a link for every id in the record's four link fields, in the record's own tenant when `tenant` is None."""
    async def traverse(self, start: str, relationship: str | None = None, depth: int = 1,
                       tenant: str | None = None) -> list[dict[str, Any]]:
        """Walks outgoing links from `start` depth-first down to `depth`, following only `relationship` when it is given; entries {id, relationship, depth, properties}."""
    async def get_relationships(self, node_id: str, direction: str = "outgoing",
                                tenant: str | None = None) -> list[dict[str, Any]]:
        """The links of `node_id`: "outgoing", "incoming" or "both" (outgoing first); entries {source, target, relationship, properties}."""
    async def delete_relationship(self, source: str, target: str, relationship: str | None = None,
                                  tenant: str | None = None) -> bool:
        """Removes every link source -> target (of `relationship` when it is not None); True when any was removed."""
    async def find_related(self, record: MemoryRecord, max_depth: int = 2,
                           tenant: str | None = None) -> list[dict[str, Any]]:
        """traverse from the record's id down to `max_depth`."""
    async def detect_contradictions(self, record: MemoryRecord, existing: list[MemoryRecord],
                                    tenant: str | None = None) -> list[dict[str, Any]]:
        """The record's outgoing "contradicts" links (explicit, confidence 1.0), then the contradiction signals between the record and each other record of `existing` (content_based)."""

__all__ = ["MemoryGraph", "RecordSource"]
