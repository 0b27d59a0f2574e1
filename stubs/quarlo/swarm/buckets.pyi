"""Per-tenant state buckets of the swarm components, with a cap on the number of namespaces."""
from collections.abc import Callable, MutableMapping
from typing import Optional, TypeVar

B = TypeVar("B")

def open_bucket(buckets: MutableMapping[str, B], tenant: Optional[str], factory: Callable[[], B], *, max_namespaces: Optional[int] = None, resource: str = 'namespace') -> B:
    """The bucket of the tenant's namespace, made by factory() and stored when missing. Opening a namespace other than the default one when max_namespaces (not 0) such namespaces exist raises SwarmCapacityError naming `resource` + " namespace"; existing namespaces always open."""
def read_bucket(buckets: MutableMapping[str, B], tenant: Optional[str], empty: B) -> B:
    """The stored bucket of the tenant's namespace, or `empty` (not stored)."""

__all__ = ['open_bucket', 'read_bucket']
