"""What a tenant name means: resolve_tenant turns an optional tenant into its namespace (None is the default
namespace "__default__"), scoped_key builds the flat key of one tenant's item (namespace, NUL, key; the
default namespace's keys are unprefixed)."""
from typing import Final

DEFAULT_TENANT: Final[str]
_DEFAULT_TENANT: Final[str]
_SEPARATOR: Final[str]

def resolve_tenant(tenant: str | None) -> str:
    """The namespace of `tenant`: DEFAULT_TENANT for None, the string itself otherwise (no trimming or case
    folding). TypeError for a value that is neither a str nor None; ValueError for "__default__" passed
    explicitly (pass None to reach the default namespace)."""
def scoped_key(tenant: str, key: str) -> str:
    """The key of `key` in the resolved namespace `tenant`: `key` itself in the default namespace, otherwise
    tenant + NUL + key. ValueError when the tenant or the key contains a NUL."""
def chunk_key(tenant: str, key: str) -> str:
    """The key of `key` in the resolved namespace `tenant`: `key` itself in the default namespace, otherwise
    tenant + NUL + key. ValueError when the tenant or the key contains a NUL."""

__all__ = ["DEFAULT_TENANT", "resolve_tenant", "scoped_key", "chunk_key"]
