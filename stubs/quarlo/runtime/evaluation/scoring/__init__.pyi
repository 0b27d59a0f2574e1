"""Scorers that fold a list of EvaluationScore records into one dictionary of numbers."""
from quarlo.runtime.evaluation.scoring.composite import CompositeScorer as CompositeScorer
from quarlo.runtime.evaluation.scoring.multi_criteria import MultiCriteriaScorer as MultiCriteriaScorer
from quarlo.runtime.evaluation.scoring.weighted import WeightedScorer as WeightedScorer

__all__ = ["MultiCriteriaScorer", "WeightedScorer", "CompositeScorer"]
