"""ContextRelevanceEvaluator: an LLM judge of how relevant the retrieved passages are to the question."""
import logging
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

logger: logging.Logger
def __dir__() -> list[str]: ...
_PROMPT: str

class ContextRelevanceEvaluator:
    """Asks the provider how relevant the knowledge_context's passages (the "content" of each knowledge result)
    are to the question in metadata["question"] (or the objective's description), and returns one
    "context_relevance" score with the parsed grade."""
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def name(self) -> str:
        """The judge's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """[EvaluationType.RESPONSE, EvaluationType.KNOWLEDGE_QUALITY]; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Asks the provider for a grade and returns one EvaluationScore, or an empty list for a missing input,
        a failed provider call or an unreadable reply (the last two logged as warnings)."""
