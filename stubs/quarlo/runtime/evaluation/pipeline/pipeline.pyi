"""EvaluationPipeline: carries out one evaluation, from request to EvaluationResult."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import QualityCategory
from quarlo.runtime.evaluation.types.models import (EvaluationRequest, EvaluationResult, ExecutionResult,
                                                    KnowledgeContext, ResponseContext)

class EvaluationPipeline:
    """Carries out one evaluation: builds the EvaluationContext of a request (with a response context from
    output["response"] or output["answer"] and a knowledge context from output["contexts"]), awaits the
    strategy, maps each metric name to its last normalized score, takes their mean as the overall score and
    its quality category, and times the run. Any error of the evaluation itself gives a FAILED result (the
    cause goes to the DEBUG log only); a cancellation passes through. Holds no state."""
    def __init__(self) -> None: ...
    async def execute(self, request: EvaluationRequest, strategy: Any, evaluators: list[Any]) -> EvaluationResult:
        """The EvaluationResult of `request` scored by `strategy` over `evaluators` (COMPLETED or FAILED;
        its evaluation_id is left empty)."""
    @staticmethod
    def _build_response_context(execution_result: ExecutionResult) -> ResponseContext | None: ...
    @staticmethod
    def _build_knowledge_context(execution_result: ExecutionResult) -> KnowledgeContext | None: ...
    @staticmethod
    def _categorize(score: Any) -> QualityCategory: ...

__all__ = ["EvaluationPipeline"]
