from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager as InMemoryEvaluationPolicyManager

__all__ = ["InMemoryEvaluationPolicyManager"]
