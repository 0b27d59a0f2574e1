"""Retrieval planning: ProviderPlan, RetrievalExecutionPlan and SourceSelectionPolicy."""
from quarlo.runtime.planning.retrieval.models import (
    ProviderPlan as ProviderPlan,
    RetrievalExecutionPlan as RetrievalExecutionPlan,
)
from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy as SourceSelectionPolicy

__all__ = ["ProviderPlan", "RetrievalExecutionPlan", "SourceSelectionPolicy"]
