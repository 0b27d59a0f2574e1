"""SqliteGraphStore: the knowledge graph of every tenant in one SQLite database (tables entities,
relations, membership)."""
from typing import Any

from quarlo.runtime.knowledge.graph_store import GraphStore as GraphStore
from quarlo.runtime.knowledge.graph_store import resolve_tenant as resolve_tenant

class SqliteGraphStore(GraphStore):
    """The knowledge graph in SQLite: the database is opened and its tables created at construction;
    every operation runs on a worker thread under the store's lock. Writes issued together share
    one commit, and each returns once its commit is done. After close() the next operation opens
    the database again. Database errors arrive as the sqlite3 module's exceptions, their messages naming the
    database file."""
    def __init__(self, path: str = ":memory:") -> None: ...
    @property
    def _path(self) -> str: ...
    def close(self) -> None:
        """Closes the connection; a later operation opens it again."""
    async def upsert_entity(self, name: str, type: str = "UNKNOWN", *, tenant: str | None = None) -> str:
        """Stores the entity of `name` unless the tenant has it (INSERT OR IGNORE); returns its id."""
    async def upsert_relation(
        self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None
    ) -> None:
        """Adds `weight` to the stored relation, inserting it when new."""
    async def add_membership(self, entity_id: str, chunk_id: str, *, tenant: str | None = None) -> None:
        """Records the pair once."""
    async def resolve_entities(self, names: list[str], *, tenant: str | None = None) -> list[str]:
        """The ids of the names that are stored entities of the tenant, each once, in order."""
    async def neighbors(self, entity_id: str, *, depth: int = 1, tenant: str | None = None) -> list[dict[str, Any]]:
        """bfs_neighbors over the tenant's relations from a stored entity; [] when it is none."""
    async def chunks_for_entities(self, weighted: dict[str, float], *, tenant: str | None = None) -> dict[str, float]:
        """aggregate_chunk_scores over the tenant's memberships of the weighted entities."""
    async def export_edges(self, tenant: str | None = None) -> list[tuple[str, str, float]]:
        """The tenant's edges as (source, target, summed weight), in order of first appearance."""
    async def entity_ids(self, tenant: str | None = None) -> list[str]:
        """The tenant's entity ids, ascending."""
    async def _integrity_check(self) -> list[str]: ...

__all__ = ["SqliteGraphStore"]
