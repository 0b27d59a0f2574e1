"""In-memory registries of evaluation results, evaluators, scorers, metrics and strategies."""
from quarlo.runtime.evaluation.registry.evaluation_registry import InMemoryEvaluationRegistry as InMemoryEvaluationRegistry
from quarlo.runtime.evaluation.registry.evaluator_registry import InMemoryEvaluatorRegistry as InMemoryEvaluatorRegistry
from quarlo.runtime.evaluation.registry.scorer_registry import InMemoryScorerRegistry as InMemoryScorerRegistry
from quarlo.runtime.evaluation.registry.metric_registry import InMemoryMetricRegistry as InMemoryMetricRegistry
from quarlo.runtime.evaluation.registry.strategy_registry import InMemoryStrategyRegistry as InMemoryStrategyRegistry

__all__ = ["InMemoryEvaluationRegistry", "InMemoryEvaluatorRegistry", "InMemoryScorerRegistry", "InMemoryMetricRegistry", "InMemoryStrategyRegistry"]
