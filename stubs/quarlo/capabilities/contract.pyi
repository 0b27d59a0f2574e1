import builtins
from typing import Any, Callable, Dict, List, Optional

from quarlo.tools.contracts import ValidationResult as ValidationResult

class ContractField:
    name: str
    type: type
    required: bool
    description: str
    default: Any
    validator: Optional[Callable[[Any], bool]]
    def __init__(self, name: str, type: builtins.type, required: bool = True, description: str = "", default: Any = None,
                 validator: Optional[Callable[[Any], bool]] = None) -> None: ...

class CapabilityContract:
    @property
    def fields(self) -> List[ContractField]: ...
    def __init__(self, fields: List[ContractField]) -> None: ...
    def validate(self, data: Dict[str, Any]) -> ValidationResult: ...
    def has_field(self, name: str) -> bool: ...
    def get_field(self, name: str) -> Optional[ContractField]: ...

__all__ = ["ContractField", "CapabilityContract", "ValidationResult"]
