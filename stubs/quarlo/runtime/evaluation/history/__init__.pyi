"""The evaluation history: finished results in process memory, by id and per execution."""
from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager as InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.history.storage import EvaluationHistoryStorage as EvaluationHistoryStorage

__all__ = ["InMemoryEvaluationHistoryManager", "EvaluationHistoryStorage"]
