"""The metrics: each reduces an EvaluationContext to one float."""
from quarlo.runtime.evaluation.metrics.cost_efficiency import CostEfficiencyMetric as CostEfficiencyMetric
from quarlo.runtime.evaluation.metrics.latency import LatencyMetric as LatencyMetric
from quarlo.runtime.evaluation.metrics.precision import PrecisionMetric as PrecisionMetric
from quarlo.runtime.evaluation.metrics.recall import RecallMetric as RecallMetric
from quarlo.runtime.evaluation.metrics.retrieval_quality import RetrievalQualityMetric as RetrievalQualityMetric
from quarlo.runtime.evaluation.metrics.success_rate import SuccessRateMetric as SuccessRateMetric
from quarlo.runtime.evaluation.metrics.token_efficiency import TokenEfficiencyMetric as TokenEfficiencyMetric
from quarlo.runtime.evaluation.metrics.tool_efficiency import ToolEfficiencyMetric as ToolEfficiencyMetric

__all__ = [
    "CostEfficiencyMetric",
    "LatencyMetric",
    "PrecisionMetric",
    "RecallMetric",
    "RetrievalQualityMetric",
    "SuccessRateMetric",
    "TokenEfficiencyMetric",
    "ToolEfficiencyMetric",
]
