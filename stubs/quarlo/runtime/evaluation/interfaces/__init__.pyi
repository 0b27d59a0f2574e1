"""The abstract contracts of evaluators, metrics, scorers, confidence assessors, recommendation
generators and the evaluation runtime."""
from quarlo.runtime.evaluation.interfaces.confidence import ConfidenceAssessorInterface as ConfidenceAssessorInterface
from quarlo.runtime.evaluation.interfaces.evaluator import EvaluatorInterface as EvaluatorInterface
from quarlo.runtime.evaluation.interfaces.metric import MetricInterface as MetricInterface
from quarlo.runtime.evaluation.interfaces.recommendation import RecommendationGeneratorInterface as RecommendationGeneratorInterface
from quarlo.runtime.evaluation.interfaces.runtime import EvaluationRuntimeInterface as EvaluationRuntimeInterface
from quarlo.runtime.evaluation.interfaces.scorer import ScorerInterface as ScorerInterface

__all__ = ["ConfidenceAssessorInterface", "EvaluatorInterface", "MetricInterface", "RecommendationGeneratorInterface", "EvaluationRuntimeInterface", "ScorerInterface"]
