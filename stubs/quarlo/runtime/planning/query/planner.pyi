"""The query planner interface: QueryPlanner."""
import abc
from typing import Any

from quarlo.runtime.planning.query.models import QueryPlan

class QueryPlanner(abc.ABC):
    """Turns a question into a QueryPlan."""
    @abc.abstractmethod
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan:
        """The QueryPlan of `query`; `context` carries the implementation's optional hints."""
