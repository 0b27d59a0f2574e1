from typing import ClassVar, Sequence

from quarlo.foundation.cache.policy import CachePolicy

class CacheKeyGenerator:
    """Builds the cache keys the provider, retrieval and knowledge caches share."""
    RETRIEVAL_NAMESPACE_ROOT: ClassVar[str]
    def __init__(self) -> None: ...
    @staticmethod
    def make_key(policy: CachePolicy, parts: Sequence[str]) -> str:
        """The policy key: scope letter, ":", namespace, ":", the parts joined with ":", and ":v<version>" when the version is above 1. Nothing is escaped. TypeError for parts that are a str or bytes rather than a list of str."""
    @staticmethod
    def retrieval_namespace_prefix(namespace: str) -> str:
        """"kr:query:", the SHA-256 digest of the namespace, and ":" (74 characters)."""
    @staticmethod
    def make_hash_key(content: str) -> str:
        """The SHA-256 digest of the UTF-8 encoded content, as 64 lower-case hexadecimal digits."""

__all__ = ["CacheKeyGenerator"]
