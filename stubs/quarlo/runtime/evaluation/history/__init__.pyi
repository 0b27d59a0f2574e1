from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager as InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.history.storage import EvaluationHistoryStorage as EvaluationHistoryStorage

__all__ = ["InMemoryEvaluationHistoryManager", "EvaluationHistoryStorage"]
