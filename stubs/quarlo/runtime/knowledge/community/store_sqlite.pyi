"""SqliteCommunityStore: communities and reports in one SQLite database (tables communities, reports)."""
from collections.abc import Iterable

from quarlo.runtime.knowledge.community.store import Community, CommunityReport, CommunityStore
from quarlo.runtime.knowledge.graph_store import resolve_tenant as resolve_tenant

def _communities_path(graph_db_path: str) -> str: ...
def _dump_ids(ids: Iterable[str]) -> str: ...
def _load_ids(raw: str) -> set[str]: ...

class SqliteCommunityStore(CommunityStore):
    """Communities and reports in SQLite: opened, with its tables, at construction; every operation
    runs on a worker thread under the store's lock; after close() the next operation reopens it.
    Database errors arrive as the sqlite3 module's exceptions, their messages naming the database file."""
    def __init__(self, path: str = ":memory:") -> None: ...
    @property
    def _path(self) -> str: ...
    def close(self) -> None:
        """Closes the connection; a later operation opens it again."""
    async def upsert_community(self, community: Community, *, tenant: str | None = None) -> None:
        """Files the community (INSERT OR REPLACE)."""
    async def communities(self, level: int, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities of `level`, ascending by id."""
    async def all_communities(self, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities, ascending by level, then id."""
    async def community_by_id(self, community_id: str, *, tenant: str | None = None) -> Community | None:
        """The namespace's community with that id, or None."""
    async def upsert_report(self, report: CommunityReport, *, tenant: str | None = None) -> None:
        """Files the report (INSERT OR REPLACE)."""
    async def report(self, community_id: str, *, tenant: str | None = None) -> CommunityReport | None:
        """The report filed under the id, or None."""
    async def clear(self, *, tenant: str | None = None) -> None:
        """Removes the namespace's communities and reports in one transaction."""

__all__ = ["SqliteCommunityStore"]
