"""The knowledge registries: sources per tenant, retrieval strategies and rerankers by name."""
from collections.abc import Mapping
from typing import Final

from quarlo.runtime.knowledge.contracts.models import KnowledgeSource
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever, Reranker

_EMPTY: Final[Mapping[str, KnowledgeSource]]

class KnowledgeRegistry:
    """The registered knowledge sources of each tenant, by source id. `tenant` None is the default namespace; a miss answers None, [] or False."""
    def __init__(self) -> None: ...
    def _bucket(self, tenant: str | None) -> Mapping[str, KnowledgeSource]: ...
    def _writable_bucket(self, tenant: str | None) -> dict[str, KnowledgeSource]: ...
    def register(self, source: KnowledgeSource, *, tenant: str | None = None) -> None:
        """Files `source` under its id in the tenant's bucket, replacing one of the same id."""
    def get(self, source_id: str, *, tenant: str | None = None) -> KnowledgeSource | None:
        """The tenant's source registered under `source_id`, or None."""
    def list_sources(self, *, tenant: str | None = None) -> list[KnowledgeSource]:
        """A new list of the tenant's sources in order of first registration."""
    def delete(self, source_id: str, *, tenant: str | None = None) -> bool:
        """Removes the tenant's source `source_id`; False when it was not registered."""
    @property
    def _buckets(self) -> dict[str, dict[str, KnowledgeSource]]: ...

class RetrievalStrategyRegistry:
    """Retrieval strategies (KnowledgeRetriever) by name."""
    def __init__(self) -> None: ...
    def register(self, strategy: KnowledgeRetriever) -> None:
        """Files the component under its `name` (read now), replacing one of the same name in place."""
    def get(self, name: str) -> KnowledgeRetriever | None:
        """The component filed under `name`, or None."""
    def all(self) -> list[KnowledgeRetriever]:
        """A new list of every component, in first-registration order."""
    @property
    def _strategies(self) -> dict[str, KnowledgeRetriever]: ...

class RerankerRegistry:
    """Rerankers by name."""
    def __init__(self) -> None: ...
    def register(self, reranker: Reranker) -> None:
        """Files the component under its `name` (read now), replacing one of the same name in place."""
    def get(self, name: str) -> Reranker | None:
        """The component filed under `name`, or None."""
    def all(self) -> list[Reranker]:
        """A new list of every component, in first-registration order."""
    @property
    def _rerankers(self) -> dict[str, Reranker]: ...

__all__ = ["KnowledgeRegistry", "RetrievalStrategyRegistry", "RerankerRegistry"]
