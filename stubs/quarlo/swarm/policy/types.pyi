from typing import Any

class PolicyEvaluation:
    rule_id: str
    passed: bool
    reason: str
    metadata: dict[str, Any]
    def __init__(self, rule_id: str = '', passed: bool = True, reason: str = '',
                 metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['PolicyEvaluation']
