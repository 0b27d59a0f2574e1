"""The prediction ledger's tenant namespaces."""
from typing import Final

DEFAULT_TENANT: Final[str]

def _shared_resolve(tenant: str | None) -> str: ...
def resolve_tenant(tenant: str | None) -> str:
    """The namespace a tenant's prediction rows are filed under: "__default__" for None, the text itself
    otherwise. PredictionValidationError for a tenant that is not a str, or one UTF-8 cannot encode;
    ValueError for "__default__" named explicitly (pass None to reach it)."""
def scoped_key(tenant: str, key: str) -> str:
    """The key of `key` in the resolved namespace `tenant`: `key` itself in the default namespace, otherwise
    tenant + NUL + key. ValueError when the tenant or the key contains a NUL."""
