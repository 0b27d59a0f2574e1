"""The evaluation pipeline, which carries out one evaluation."""
from quarlo.runtime.evaluation.pipeline.pipeline import EvaluationPipeline as EvaluationPipeline

__all__ = ["EvaluationPipeline"]
