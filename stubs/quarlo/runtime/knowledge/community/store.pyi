"""Community records (Community, CommunityReport), the CommunityStore contract with its views and the
in-memory community store."""
import abc
import builtins
from typing import Any

class Community:
    """One community of the hierarchy: its entities, parent and children."""
    id: str
    level: int
    member_entity_ids: set[str]
    parent_id: str | None
    child_ids: set[str]
    def __init__(
        self, id: str, level: int, member_entity_ids: set[str] = ..., parent_id: str | None = None,
        child_ids: set[str] = ...
    ) -> None: ...

class CommunityReport:
    """The written report on one community."""
    community_id: str
    level: int
    title: str
    summary: str
    rank: float
    def __init__(self, community_id: str, level: int, title: str = "", summary: str = "", rank: float = 0.0) -> None: ...

_Communities: Any

class _ReportCollection:
    def __init__(self, store: CommunityStore) -> None: ...
    @property
    def _store(self) -> CommunityStore: ...
    async def upsert(self, report: CommunityReport, *, tenant: str | None = None) -> None: ...
    async def get(self, community_id: str, *, tenant: str | None = None) -> CommunityReport | None: ...

class _CommunityCollection:
    def __init__(self, store: CommunityStore) -> None: ...
    @property
    def _store(self) -> CommunityStore: ...
    @property
    def report(self) -> _ReportCollection: ...
    async def upsert(self, community: Community, *, tenant: str | None = None) -> None: ...
    async def get(self, community_id: str, *, tenant: str | None = None) -> Community | None: ...
    async def list(self, level: int, *, tenant: str | None = None) -> builtins.list[Community]: ...
    async def all(self, *, tenant: str | None = None) -> builtins.list[Community]: ...

class CommunityStore(abc.ABC):
    """Communities and their reports, filed per tenant namespace."""
    @property
    def community(self) -> _CommunityCollection:
        """A community view over this store."""
    async def community_by_id(self, community_id: str, *, tenant: str | None = None) -> Community | None:
        """The namespace's community with that id, from all_communities; None when there is none."""
    @abc.abstractmethod
    async def upsert_community(self, community: Community, *, tenant: str | None = None) -> None:
        """Files the community under its id, replacing the one filed there."""
    @abc.abstractmethod
    async def communities(self, level: int, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities of `level`, ascending by id."""
    @abc.abstractmethod
    async def all_communities(self, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities, ascending by level, then id."""
    @abc.abstractmethod
    async def upsert_report(self, report: CommunityReport, *, tenant: str | None = None) -> None:
        """Files the report under its community id, replacing the one filed there."""
    @abc.abstractmethod
    async def report(self, community_id: str, *, tenant: str | None = None) -> CommunityReport | None:
        """The report filed under the id, or None."""
    @abc.abstractmethod
    async def clear(self, *, tenant: str | None = None) -> None:
        """Removes every community and report of the namespace."""

class InMemoryCommunityStore(CommunityStore):
    """Communities and reports in process memory, kept per tenant; the very records filed are
    returned. Operations complete without suspending."""
    def __init__(self) -> None: ...
    @staticmethod
    def _t(tenant: str | None) -> str: ...
    async def upsert_community(self, community: Community, *, tenant: str | None = None) -> None:
        """Files the community under its id."""
    async def communities(self, level: int, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities of `level`, ascending by id."""
    async def all_communities(self, *, tenant: str | None = None) -> list[Community]:
        """The namespace's communities, ascending by level, then id."""
    async def community_by_id(self, community_id: str, *, tenant: str | None = None) -> Community | None:
        """The namespace's community with that id, or None."""
    async def upsert_report(self, report: CommunityReport, *, tenant: str | None = None) -> None:
        """Files the report under its community id."""
    async def report(self, community_id: str, *, tenant: str | None = None) -> CommunityReport | None:
        """The report filed under the id, or None."""
    async def clear(self, *, tenant: str | None = None) -> None:
        """Removes the namespace's communities and reports."""

__all__ = ["Community", "CommunityReport", "CommunityStore", "InMemoryCommunityStore"]
