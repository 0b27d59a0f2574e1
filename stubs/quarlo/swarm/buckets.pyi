from collections.abc import Callable, MutableMapping
from typing import Optional, TypeVar

B = TypeVar("B")

def open_bucket(buckets: MutableMapping[str, B], tenant: Optional[str], factory: Callable[[], B], *, max_namespaces: Optional[int] = None, resource: str = 'namespace') -> B: ...
def read_bucket(buckets: MutableMapping[str, B], tenant: Optional[str], empty: B) -> B: ...

__all__ = ['open_bucket', 'read_bucket']
