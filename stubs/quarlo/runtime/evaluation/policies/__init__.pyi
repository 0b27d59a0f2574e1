"""The evaluation policy manager: the policies in force and the count of evaluations per execution."""
from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager as InMemoryEvaluationPolicyManager

__all__ = ["InMemoryEvaluationPolicyManager"]
