from typing import Any, Dict

from quarlo.capabilities.descriptor import CapabilityDescriptor
from quarlo.capabilities.implementation import ImplementationEntry

class CapabilityResult:
    implementation: ImplementationEntry
    capability: CapabilityDescriptor
    metadata: Dict[str, Any]
    def __init__(self, implementation: ImplementationEntry, capability: CapabilityDescriptor,
                 metadata: Dict[str, Any] = ...) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def implementation_name(self) -> str: ...
    @property
    def provider(self) -> Any: ...

__all__ = ["CapabilityResult"]
