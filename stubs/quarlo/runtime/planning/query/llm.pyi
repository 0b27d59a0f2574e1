"""The LLM query planner: LLMQueryPlanner."""
import logging
from typing import Any, Final

from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.query.planner import QueryPlanner

_SYSTEM_PROMPT: Final[str]
_DECOMPOSE_LINE: Final[str]
logger: logging.Logger

class LLMQueryPlanner(QueryPlanner):
    """A query planner that asks a language model for the plan in one call, with a fixed fallback plan whenever the model path fails."""
    def __init__(self, provider: Any, *, decompose: bool = False, max_subqueries: int = 4) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _decompose(self) -> bool: ...
    @property
    def _max_subqueries(self) -> int: ...
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan:
        """The model's QueryPlan of `query` (planner "llm"), or on any failure the fallback plan
        (planner "llm_fallback") with a warning. Cancellation passes through."""
    async def _llm_plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan: ...
    def _fallback_plan(self, query: str) -> QueryPlan: ...
