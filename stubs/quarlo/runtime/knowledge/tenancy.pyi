from typing import Final

DEFAULT_TENANT: Final[str]
_DEFAULT_TENANT: Final[str]
_SEPARATOR: Final[str]

def resolve_tenant(tenant: str | None) -> str: ...
def scoped_key(tenant: str, key: str) -> str: ...
def chunk_key(tenant: str, key: str) -> str: ...

__all__ = ["DEFAULT_TENANT", "resolve_tenant", "scoped_key", "chunk_key"]
