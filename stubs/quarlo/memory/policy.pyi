from typing import Any

from quarlo.memory.types import MemoryType

__all__ = ["MemoryPolicy"]

class MemoryPolicy:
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
    def is_type_allowed(self, memory_type: MemoryType | str) -> bool: ...
    def is_tenant_allowed(self, tenant: str) -> bool: ...
    def get_top_k(self, plan_top_k: int) -> int: ...
    def merge(self, other: MemoryPolicy) -> MemoryPolicy: ...
    @classmethod
    def default(cls) -> MemoryPolicy: ...
    @classmethod
    def for_tenant(cls, tenant_id: str, user: str | None = None) -> MemoryPolicy: ...
