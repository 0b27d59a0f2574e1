from typing import ClassVar, Sequence

from quarlo.foundation.cache.policy import CachePolicy

class CacheKeyGenerator:
    RETRIEVAL_NAMESPACE_ROOT: ClassVar[str]
    def __init__(self) -> None: ...
    @staticmethod
    def make_key(policy: CachePolicy, parts: Sequence[str]) -> str: ...
    @staticmethod
    def retrieval_namespace_prefix(namespace: str) -> str: ...
    @staticmethod
    def make_hash_key(content: str) -> str: ...

__all__ = ["CacheKeyGenerator"]
