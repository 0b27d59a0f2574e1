"""The evaluators: nine heuristic ones and two LLM judges (faithfulness, context relevance)."""
from quarlo.runtime.evaluation.evaluators.automatic import AutomaticEvaluator as AutomaticEvaluator
from quarlo.runtime.evaluation.evaluators.context_relevance import ContextRelevanceEvaluator as ContextRelevanceEvaluator
from quarlo.runtime.evaluation.evaluators.faithfulness import FaithfulnessEvaluator as FaithfulnessEvaluator
from quarlo.runtime.evaluation.evaluators.goal import GoalEvaluator as GoalEvaluator
from quarlo.runtime.evaluation.evaluators.human_feedback import HumanFeedbackEvaluator as HumanFeedbackEvaluator
from quarlo.runtime.evaluation.evaluators.knowledge_quality import KnowledgeQualityEvaluator as KnowledgeQualityEvaluator
from quarlo.runtime.evaluation.evaluators.memory_quality import MemoryQualityEvaluator as MemoryQualityEvaluator
from quarlo.runtime.evaluation.evaluators.plan import PlanEvaluator as PlanEvaluator
from quarlo.runtime.evaluation.evaluators.response import ResponseEvaluator as ResponseEvaluator
from quarlo.runtime.evaluation.evaluators.tool_result import ToolResultEvaluator as ToolResultEvaluator
from quarlo.runtime.evaluation.evaluators.workflow import WorkflowEvaluator as WorkflowEvaluator

__all__ = [
    "AutomaticEvaluator",
    "ContextRelevanceEvaluator",
    "FaithfulnessEvaluator",
    "GoalEvaluator",
    "HumanFeedbackEvaluator",
    "KnowledgeQualityEvaluator",
    "MemoryQualityEvaluator",
    "PlanEvaluator",
    "ResponseEvaluator",
    "ToolResultEvaluator",
    "WorkflowEvaluator",
]
