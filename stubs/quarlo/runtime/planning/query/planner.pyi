import abc
from typing import Any

from quarlo.runtime.planning.query.models import QueryPlan

class QueryPlanner(abc.ABC):
    @abc.abstractmethod
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan: ...
