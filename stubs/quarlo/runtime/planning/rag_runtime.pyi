"""The RAG planning runtime: RAGPlanningRuntime."""
from typing import Any

from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.query.planner import QueryPlanner
from quarlo.runtime.planning.retrieval.models import RetrievalExecutionPlan
from quarlo.runtime.planning.retrieval.planner import RetrievalPlanner
from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy

class RAGPlanningRuntime:
    """A query planner and a retrieval planner behind one object; adds nothing between them."""
    def __init__(self, query: QueryPlanner, retrieval: RetrievalPlanner) -> None: ...
    @property
    def _query_planner(self) -> QueryPlanner: ...
    @property
    def _retrieval_planner(self) -> RetrievalPlanner: ...
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan:
        """The query planner's plan of `query` (the context passed on as given)."""
    async def retrieval(self, plan: QueryPlan, policy: SourceSelectionPolicy | None = None) -> RetrievalExecutionPlan:
        """The retrieval planner's plan for `plan` (the policy passed on as given)."""
