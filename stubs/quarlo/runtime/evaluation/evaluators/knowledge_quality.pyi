"""KnowledgeQualityEvaluator: scores whether retrieval returned results, and its indicators."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class KnowledgeQualityEvaluator:
    """Scores the context's knowledge_context: knowledge_retrieval_success (1.0 when knowledge_results is
    non-empty, else 0.0) and knowledge_metrics (the mean of the numeric knowledge_metrics over all entries,
    capped at 1.0; only for non-empty knowledge_metrics). No knowledge_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, one or two EvaluationScore records. Never suspends."""
