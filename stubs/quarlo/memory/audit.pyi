import datetime
from typing import Any, Callable

from quarlo.memory.record import MemoryRecord

class MemoryAuditReport:
    """One tenant's live record count and the ids of its stale, low-trust, disputed, quarantined and
    review-marked records."""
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
    def to_dict(self) -> dict[str, Any]: ...

class MemoryAuditor:
    """Summarises one tenant's memory through a read repository."""
    def __init__(self, read_repo: Any, *, clock: Callable[[], datetime.datetime] | None = None) -> None: ...
    async def audit(self, tenant: str, stale_days: int = 90, low_trust_threshold: float = 0.5) -> MemoryAuditReport: ...

__all__ = ["MemoryAuditReport", "MemoryAuditor"]
