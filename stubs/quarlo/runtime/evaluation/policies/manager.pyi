"""InMemoryEvaluationPolicyManager: the evaluation policies in force and the evaluations per execution."""
from quarlo.runtime.evaluation.types.models import EvaluationPolicies

class InMemoryEvaluationPolicyManager:
    """Holds the EvaluationPolicies in force (the very record given, or one with every default) and
    counts the evaluations recorded per execution id. should_evaluate admits an execution while
    its count is below max_evaluations. Counts live in process memory, one per execution id ever
    recorded, until reset(); nothing is kept per tenant."""
    def __init__(self, default_policies: EvaluationPolicies | None = None) -> None: ...
    @property
    def _policies(self) -> EvaluationPolicies: ...
    @property
    def _eval_count(self) -> dict[str, int]: ...
    def get_policies(self) -> EvaluationPolicies:
        """The policies in force (the record itself)."""
    def update_policies(self, policies: EvaluationPolicies) -> None:
        """Replaces the policies in force whole; the counts stay."""
    def should_evaluate(self, execution_id: str) -> bool:
        """True while the execution's count is below max_evaluations of the policies in force. Counts nothing."""
    def record_evaluation(self, execution_id: str) -> None:
        """Adds one to the execution's count."""
    def get_evaluation_count(self, execution_id: str) -> int:
        """The execution's count (0 when never recorded)."""
    def reset(self, execution_id: str | None = None) -> None:
        """Forgets the count of `execution_id`, or every count when it is None. The policies stay."""

__all__ = ["InMemoryEvaluationPolicyManager"]
