from typing import Any

from quarlo.runtime.evaluation.types.enums import QualityCategory
from quarlo.runtime.evaluation.types.models import (EvaluationRequest, EvaluationResult, ExecutionResult,
                                                    KnowledgeContext, ResponseContext)

class EvaluationPipeline:
    def __init__(self) -> None: ...
    async def execute(self, request: EvaluationRequest, strategy: Any, evaluators: list[Any]) -> EvaluationResult: ...
    @staticmethod
    def _build_response_context(execution_result: ExecutionResult) -> ResponseContext | None: ...
    @staticmethod
    def _build_knowledge_context(execution_result: ExecutionResult) -> KnowledgeContext | None: ...
    @staticmethod
    def _categorize(score: Any) -> QualityCategory: ...

__all__ = ["EvaluationPipeline"]
