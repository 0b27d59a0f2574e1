"""Errors of the capability registry."""
from typing import List, Optional

from quarlo.errors.base import QuarloError

class CapabilityError(QuarloError):
    """Root of the capability errors; `code` is the class's own constant."""
    code: str
    def __init__(self, message: str) -> None: ...

class CapabilityNotFoundError(CapabilityError):
    """No capability is registered under the name."""
    capability_name: str
    def __init__(self, capability_name: str) -> None: ...

class NoImplementationError(CapabilityError):
    """A capability has no usable implementation; `attempted` names the entries that were not available."""
    capability_name: str
    attempted: List[str]
    def __init__(self, capability_name: str, attempted: Optional[List[str]] = None) -> None: ...

class CapabilityDisabledError(CapabilityError):
    """The capability is registered but disabled."""
    capability_name: str
    def __init__(self, capability_name: str) -> None: ...

class StrategyError(CapabilityError):
    """A resolution strategy failed; the reason is part of the message."""
    strategy_name: str
    def __init__(self, strategy_name: str, reason: str) -> None: ...

class ContractValidationError(CapabilityError):
    """Input data broke a capability contract; `errors` lists the problems."""
    capability_name: str
    errors: List[str]
    def __init__(self, capability_name: str, errors: List[str]) -> None: ...

__all__ = ["CapabilityError", "CapabilityNotFoundError", "NoImplementationError", "CapabilityDisabledError",
           "StrategyError", "ContractValidationError"]
