from typing import Any

class ProviderPlan:
    provider_id: str
    query: str
    embedding: list[float] | None
    top_k: int
    filters: dict[str, Any]
    timeout: float
    metadata: dict[str, Any]
    tenant: str | None
    budget: int | None
    def __init__(self, provider_id: str, query: str, embedding: list[float] | None = None, top_k: int = 5,
                 filters: dict[str, Any] = ..., timeout: float = 10000.0, metadata: dict[str, Any] = ...,
                 tenant: str | None = None, budget: int | None = None) -> None: ...

class RetrievalExecutionPlan:
    providers: dict[str, ProviderPlan]
    fusion: str
    reranker: str
    top_k: int
    timeout: float
    budget: int
    metadata: dict[str, Any]
    tenant: str | None
    def __init__(self, providers: dict[str, ProviderPlan], fusion: str = "rrf", reranker: str = "rrf", top_k: int = 10,
                 timeout: float = 30000.0, budget: int = 4000, metadata: dict[str, Any] = ...,
                 tenant: str | None = None) -> None: ...

def with_tenant(plan: RetrievalExecutionPlan, tenant: str | None) -> RetrievalExecutionPlan: ...
def with_budget(plan: RetrievalExecutionPlan, budget: int | None) -> RetrievalExecutionPlan: ...
