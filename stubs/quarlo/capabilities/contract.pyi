"""Capability contracts: the named inputs a capability expects, and their validation."""
import builtins
from typing import Any, Callable, Dict, List, Optional

from quarlo.tools.contracts import ValidationResult as ValidationResult

class ContractField:
    """One expected input: name, expected type, whether it is required, description, default (not filled in) and an optional predicate on the value."""
    name: str
    type: type
    required: bool
    description: str
    default: Any
    validator: Optional[Callable[[Any], bool]]
    def __init__(self, name: str, type: builtins.type, required: bool = True, description: str = "", default: Any = None,
                 validator: Optional[Callable[[Any], bool]] = None) -> None: ...

class CapabilityContract:
    """The fields a capability expects; `validate` reports every problem in one result."""
    @property
    def fields(self) -> List[ContractField]:
        """The field list given."""
    def __init__(self, fields: List[ContractField]) -> None: ...
    def validate(self, data: Dict[str, Any]) -> ValidationResult:
        """Checks `data` against every field; a ValidationResult with valid and the error texts joined by "; "."""
    def has_field(self, name: str) -> bool:
        """True when a field has this name."""
    def get_field(self, name: str) -> Optional[ContractField]:
        """The field of this name (the later of two), or None."""

__all__ = ["ContractField", "CapabilityContract", "ValidationResult"]
