"""Retrieval plans: ProviderPlan, RetrievalExecutionPlan, with_tenant and with_budget."""
from typing import Any

class ProviderPlan:
    """One retrieval provider's part of a retrieval plan."""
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
    """The providers a question goes to, each with its part, and the plan-wide settings."""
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

def with_tenant(plan: RetrievalExecutionPlan, tenant: str | None) -> RetrievalExecutionPlan:
    """A copy of the plan, and of every provider plan, whose tenant is `tenant`; the plan itself for None."""
def with_budget(plan: RetrievalExecutionPlan, budget: int | None) -> RetrievalExecutionPlan:
    """A copy of the plan, and of every provider plan, whose budget is `budget`; the plan itself for None."""
