"""ToolResultEvaluator: scores the success of the recorded tool calls and their indicators."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class ToolResultEvaluator:
    """Scores the context's tool_context: tool_success_rate (the share of tool_results whose "success" is
    true, a missing key counting as success; 0.0 without results) and tool_metrics (the mean of the numeric
    indicators over all entries, capped at 1.0; only for non-empty tool_metrics). No tool_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, one or two EvaluationScore records. Never suspends."""
