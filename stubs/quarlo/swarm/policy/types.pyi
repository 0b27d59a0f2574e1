"""PolicyEvaluation: the verdict of one policy rule."""
from typing import Any

class PolicyEvaluation:
    """The verdict of one policy rule: its id, whether it passed, why."""
    rule_id: str
    passed: bool
    reason: str
    metadata: dict[str, Any]
    def __init__(self, rule_id: str = '', passed: bool = True, reason: str = '',
                 metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['PolicyEvaluation']
