"""Required-tool grounding: whether every required tool was called and gave usable evidence."""
from typing import Any

from quarlo.runtime.agent.contracts import ToolCallRecord

REFUSAL_INSTRUCTION: str

def corrective_message(missing: list[str]) -> str:
    """The message that tells the model which required tools to call first."""
def is_empty(result: Any) -> bool:
    """True for None, an empty text, an empty list or an empty dictionary."""
def evaluate(required: frozenset[str], records: list[ToolCallRecord]) -> tuple[list[str], str | None]:
    """(unsatisfied required names ascending, reason "not_called" / "no_evidence" or None)."""
def turn_is_recordable(unsatisfied: list[str], refusal: bool) -> bool:
    """False exactly when required tools are unsatisfied and the answer is not a refusal."""
def grounding_metadata(required: frozenset[str], unsatisfied: list[str], reason: str | None,
                       refusal: bool) -> dict[str, Any]:
    """The grounding record: required (ascending), unsatisfied, reason, refusal."""
