"""PolicyEvaluation: The outcome of judging one policy rule."""
from typing import Any

class PolicyEvaluation:
    """The outcome of judging one policy rule."""
    rule_id: str
    passed: bool
    reason: str
    metadata: dict[str, Any]
    def __init__(self, rule_id: str = ..., passed: bool = ..., reason: str = ..., metadata: dict[str, Any] = ...) -> None: ...
