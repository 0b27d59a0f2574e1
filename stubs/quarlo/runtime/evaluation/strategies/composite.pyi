"""CompositeStrategy (of the evaluation runtime): child strategies in order, and their mean."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class CompositeStrategy:
    """Runs its child strategies one after another with the same context and evaluators, keeps
    their scores in order and, when there is at least one, appends a "composite_aggregate"
    score: the mean of their `score` fields, confidence 0.7. A non-empty list given to the
    constructor is held itself (later changes to it are seen); an empty or absent one is
    replaced by a list of the strategy's own."""
    def __init__(self, strategies: list[Any] | None = None) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """Every EvaluationType member in declaration order; a new list on every read."""
    @property
    def _strategies(self) -> list[Any]: ...
    async def execute(self, context: EvaluationContext, evaluators: list[Any]) -> list[EvaluationScore]:
        """The children's scores in order, then the aggregate (none when no child scored). A child's
        error ends the call with that error."""
