"""The memory policy: the read-side limits of one memory search."""
from typing import Any

from quarlo.memory.types import MemoryType

__all__ = ["MemoryPolicy"]

class MemoryPolicy:
    """Which types, how old, how many, which tenant and user a search may read."""
    allowed_types: list[MemoryType]
    excluded_types: list[MemoryType]
    max_age: int | None
    top_k: int | None
    tenant: str | None
    allowed_tenants: list[str] | None
    permissions: list[str]
    exclude_pii: bool
    custom_filters: dict[str, Any]
    user: str | None
    def __init__(
        self,
        allowed_types: list[MemoryType] = ...,
        excluded_types: list[MemoryType] = ...,
        max_age: int | None = None,
        top_k: int | None = None,
        tenant: str | None = None,
        allowed_tenants: list[str] | None = None,
        permissions: list[str] = ...,
        exclude_pii: bool = False,
        custom_filters: dict[str, Any] = ...,
        user: str | None = None,
    ) -> None: ...
    def is_type_allowed(self, memory_type: MemoryType | str) -> bool:
        """False when `memory_type` is excluded, or when allowed_types is non-empty and lacks it."""
    def is_tenant_allowed(self, tenant: str) -> bool:
        """True when allowed_tenants is None or holds `tenant` (an empty list admits none)."""
    def get_top_k(self, plan_top_k: int) -> int:
        """`plan_top_k` when top_k is None, else the smaller of the two."""
    def merge(self, other: MemoryPolicy) -> MemoryPolicy:
        """A new policy, field by field: `other`'s value where it is set (truthy; for user: not None), else this policy's; exclude_pii when either is; custom_filters joined, other winning. allowed_tenants only narrows: other's tenants that this policy also admits. Long tenant lists let other threads run every few tenants, as a Python loop would: other's list is read as iterating it reads it."""
    @classmethod
    def default(cls) -> MemoryPolicy:
        """A policy with every field at its default: no restriction."""
    @classmethod
    def for_tenant(cls, tenant_id: str, user: str | None = None) -> MemoryPolicy:
        """A policy confined to `tenant_id` (and `user`, when given)."""
