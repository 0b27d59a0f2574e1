"""Knowledge storage: the provider interface and its four concerns, the tenant gate and the storage registry."""
import abc
from typing import Any, ClassVar

class StorageProvider(abc.ABC):
    """A knowledge store: store, get, delete and list all, asynchronous, each taking `tenant` by name only (None:
    the default namespace). Implementations keep every namespace apart."""
    @abc.abstractmethod
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None:
        """Files `value` (and `metadata`) under `key` in the tenant's namespace."""
    @abc.abstractmethod
    async def get(self, key: str, *, tenant: str | None = None) -> Any:
        """The value under `key`, or None."""
    @abc.abstractmethod
    async def delete(self, key: str, *, tenant: str | None = None) -> bool:
        """Removes `key`; True when an entry was removed, False when it was absent."""
    @abc.abstractmethod
    async def all(self, *, tenant: str | None = None) -> list[Any]:
        """The entries of the tenant's namespace."""

class MetadataStore(StorageProvider, metaclass=abc.ABCMeta):
    """The metadata concern (sources)."""

class VectorStore(StorageProvider, abc.ABC):
    """The vector concern (embeddings by chunk id)."""
    @abc.abstractmethod
    async def search(self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *,
                     tenant: str | None = None) -> list[tuple[str, float]]:
        """At most `top_k` (key, score) pairs, highest score first, whose metadata matches `filters`."""

class ContentStore(StorageProvider, abc.ABC):
    """The content concern (chunks by chunk id)."""
    @abc.abstractmethod
    async def search_text(self, query: str, top_k: int, *, tenant: str | None = None) -> list[tuple[str, float]]:
        """At most `top_k` (key, score) pairs for the keyword query, highest score first."""

class BinaryStore(StorageProvider, metaclass=abc.ABCMeta):
    """The binary concern (source bytes by source id)."""

class TenantUnsupportedError(RuntimeError):
    """A store that cannot keep tenants apart was asked for a named tenant (a RuntimeError, not a QuarloError)."""
    def __init__(self, store: object, operation: str, tenant: str) -> None: ...

def _accepts_tenant(fn: object) -> bool: ...
def _needs_gate(provider: object) -> bool: ...

class _TenantGate:
    _GATED: ClassVar[tuple[str, ...]]
    def __init__(self, inner: object) -> None: ...
    @property
    def _inner(self) -> Any: ...
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None: ...
    async def get(self, key: str, *, tenant: str | None = None) -> Any: ...
    async def delete(self, key: str, *, tenant: str | None = None) -> Any: ...
    async def all(self, *, tenant: str | None = None) -> Any: ...
    async def search(self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *,
                     tenant: str | None = None) -> Any: ...
    async def search_text(self, query: str, top_k: int, *, tenant: str | None = None) -> Any: ...
    async def _call(self, operation: str, tenant: str | None, *args: Any, **kwargs: Any) -> Any: ...
    def __getattr__(self, name: str) -> Any: ...
    def __dir__(self) -> list[str]: ...

class StorageRegistry:
    """Storage providers by concern name ("metadata", "content", "vector", "binary"); a provider without tenant support is kept behind a tenant gate."""
    def __init__(self) -> None: ...
    def register(self, concern: str, provider: StorageProvider) -> None:
        """Keeps `provider` under `concern` (behind a tenant gate when one of its operations takes no tenant), replacing an earlier one in place."""
    def get(self, concern: str) -> StorageProvider:
        """The provider (or its gate) kept under `concern`; KeyError when there is none."""
    def list_concerns(self) -> list[str]:
        """A new list of the concern names in order of first registration."""
    @property
    def _providers(self) -> dict[str, Any]: ...

__all__ = ["BinaryStore", "ContentStore", "MetadataStore", "StorageProvider", "StorageRegistry",
           "TenantUnsupportedError", "VectorStore"]
