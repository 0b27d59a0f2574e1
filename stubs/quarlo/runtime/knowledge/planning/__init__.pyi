"""Knowledge query planning and retrieval execution planning."""
from quarlo.runtime.knowledge.planning.planning import KnowledgePlan as KnowledgePlan
from quarlo.runtime.knowledge.planning.planning import QueryIntent as QueryIntent
from quarlo.runtime.knowledge.planning.planning import QueryPlanner as QueryPlanner
from quarlo.runtime.knowledge.planning.planning import RuleKnowledgePlanner as RuleKnowledgePlanner
from quarlo.runtime.knowledge.planning.retrieval import FusionStep as FusionStep
from quarlo.runtime.knowledge.planning.retrieval import RetrievalExecutionPlan as RetrievalExecutionPlan
from quarlo.runtime.knowledge.planning.retrieval import RetrievalPlanner as RetrievalPlanner
from quarlo.runtime.knowledge.planning.retrieval import RuleBasedRetrievalPlanner as RuleBasedRetrievalPlanner
from quarlo.runtime.knowledge.planning.retrieval import StrategyStep as StrategyStep

__all__ = ["FusionStep", "KnowledgePlan", "QueryIntent", "QueryPlanner", "RetrievalExecutionPlan", "RetrievalPlanner",
           "RuleBasedRetrievalPlanner", "RuleKnowledgePlanner", "StrategyStep"]
