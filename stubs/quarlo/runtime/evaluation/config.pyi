"""The settings record of the evaluation framework, for applications (no component reads it)."""
from typing import Any

class EvaluationConfig:
    """Evaluation settings: switch, default strategy, limits, thresholds, the enabled evaluators, strategies
    and metrics, and free metadata. Values are stored unchanged; every record gets its own lists."""
    enabled: bool
    default_strategy: str
    max_evaluations: int
    timeout: float
    score_threshold: float
    confidence_threshold: float
    enabled_evaluators: list[str]
    enabled_strategies: list[str]
    enabled_metrics: list[str]
    metadata: dict[str, Any]
    def __init__(
        self, enabled: bool = True, default_strategy: str = "rule_based", max_evaluations: int = 10,
        timeout: float = 30.0, score_threshold: float = 0.5, confidence_threshold: float = 0.7,
        enabled_evaluators: list[str] = ..., enabled_strategies: list[str] = ..., enabled_metrics: list[str] = ...,
        metadata: dict[str, Any] = ...,
    ) -> None: ...
