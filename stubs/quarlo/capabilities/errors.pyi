from typing import List, Optional

from quarlo.errors.base import QuarloError

class CapabilityError(QuarloError):
    code: str
    def __init__(self, message: str) -> None: ...

class CapabilityNotFoundError(CapabilityError):
    capability_name: str
    def __init__(self, capability_name: str) -> None: ...

class NoImplementationError(CapabilityError):
    capability_name: str
    attempted: List[str]
    def __init__(self, capability_name: str, attempted: Optional[List[str]] = None) -> None: ...

class CapabilityDisabledError(CapabilityError):
    capability_name: str
    def __init__(self, capability_name: str) -> None: ...

class StrategyError(CapabilityError):
    strategy_name: str
    def __init__(self, strategy_name: str, reason: str) -> None: ...

class ContractValidationError(CapabilityError):
    capability_name: str
    errors: List[str]
    def __init__(self, capability_name: str, errors: List[str]) -> None: ...

__all__ = ["CapabilityError", "CapabilityNotFoundError", "NoImplementationError", "CapabilityDisabledError",
           "StrategyError", "ContractValidationError"]
