import logging
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

logger: logging.Logger
_PROMPT: str

class FaithfulnessEvaluator:
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def name(self) -> str: ...
    @property
    def supported_types(self) -> list[EvaluationType]: ...
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]: ...
