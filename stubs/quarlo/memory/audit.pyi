"""The memory audit report over one tenant's records."""
import datetime
from typing import Any, Callable

from quarlo.memory.record import MemoryRecord

class MemoryAuditReport:
    """One tenant's live record count and the ids of its stale, low-trust, disputed, quarantined and review-marked records, in repository order."""
    tenant: str
    total: int
    stale_ids: list[str]
    low_trust_ids: list[str]
    disputed_ids: list[str]
    quarantined_ids: list[str]
    needs_review_ids: list[str]
    def __init__(self, tenant: str, total: int = 0, stale_ids: list[str] = ..., low_trust_ids: list[str] = ...,
                 disputed_ids: list[str] = ..., quarantined_ids: list[str] = ...,
                 needs_review_ids: list[str] = ...) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """tenant, total, the five counts, then the five id lists (the report's own lists)."""

class MemoryAuditor:
    """Summarises one tenant's memory through a read repository's find_all. Reads only."""
    def __init__(self, read_repo: Any, *, clock: Callable[[], datetime.datetime] | None = None) -> None: ...
    async def audit(self, tenant: str, stale_days: int = 90, low_trust_threshold: float = 0.5) -> MemoryAuditReport:
        """The MemoryAuditReport of `tenant`'s records that are not deleted: stale (updated more than `stale_days` days before now, local time; aware times are compared as local time), low trust (confidence below the threshold), disputed, quarantined and marked for review."""

__all__ = ["MemoryAuditReport", "MemoryAuditor"]
