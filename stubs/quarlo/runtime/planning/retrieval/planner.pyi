"""The retrieval planner interface: RetrievalPlanner."""
import abc

from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.retrieval.models import RetrievalExecutionPlan
from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy

class RetrievalPlanner(abc.ABC):
    """Turns a QueryPlan into a RetrievalExecutionPlan."""
    @abc.abstractmethod
    async def plan(self, plan: QueryPlan, policy: SourceSelectionPolicy | None = None) -> RetrievalExecutionPlan:
        """The RetrievalExecutionPlan for the query plan under the policy (None: the default)."""
