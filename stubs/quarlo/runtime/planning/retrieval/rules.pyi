"""The rule retrieval planner: RuleRetrievalPlanner."""
from typing import Final

from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.retrieval.models import RetrievalExecutionPlan
from quarlo.runtime.planning.retrieval.planner import RetrievalPlanner
from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy

_DEFAULT_PROVIDERS: Final[list[str]]
_DEFAULT_TOP_K: Final[dict[str, int]]
_DEFAULT_TIMEOUT_MS: Final[dict[str, float]]

class RuleRetrievalPlanner(RetrievalPlanner):
    """A retrieval planner by fixed rules over the providers "knowledge", "memory" and "web"."""
    def __init__(self) -> None: ...
    async def plan(self, qp: QueryPlan, policy: SourceSelectionPolicy | None = None) -> RetrievalExecutionPlan:
        """The RetrievalExecutionPlan for the query plan under the policy (None: a default one)."""
    def _select_providers(self, plan: QueryPlan, policy: SourceSelectionPolicy) -> list[str]: ...
    def _select_fusion(self, providers: list[str]) -> str: ...
