class TenantContext:
    """The caller identity of a memory operation."""
    tenant_id: str
    user_id: str | None
    session_id: str | None
    organization_id: str | None
    permissions: list[str]
    scope_user: bool
    def __init__(self, tenant_id: str, user_id: str | None = None, session_id: str | None = None,
                 organization_id: str | None = None, permissions: list[str] = ..., scope_user: bool = False) -> None: ...

__all__ = ("TenantContext",)
