"""The rule query planner: RuleQueryPlanner."""
import re
from typing import Any

from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.query.planner import QueryPlanner

class RuleQueryPlanner(QueryPlanner):
    """A query planner by fixed rules: intent from the context (else "search"), entities by three expressions, concepts from the lower-cased words, acronyms expanded."""
    _ENTITY_PATTERNS: list[re.Pattern[str]]
    def __init__(self) -> None: ...
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> QueryPlan:
        """The QueryPlan of `query` by rules; planner "rule" in its metadata."""
    def _extract_entities(self, query: str) -> list[str]: ...
    def _extract_concepts(self, query: str) -> list[str]: ...
    def _rewrite_query(self, query: str, entities: list[str], context: dict[str, Any] | None) -> str: ...
