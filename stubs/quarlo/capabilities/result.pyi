"""The outcome of a capability resolution."""
from typing import Any, Dict

from quarlo.capabilities.descriptor import CapabilityDescriptor
from quarlo.capabilities.implementation import ImplementationEntry

class CapabilityResult:
    """A resolution's outcome: the selected entry (the registry's own), the capability's descriptor and metadata with "resolution_time_ms" and "strategy"."""
    implementation: ImplementationEntry
    capability: CapabilityDescriptor
    metadata: Dict[str, Any]
    def __init__(self, implementation: ImplementationEntry, capability: CapabilityDescriptor,
                 metadata: Dict[str, Any] = ...) -> None: ...
    @property
    def name(self) -> str:
        """The capability's name."""
    @property
    def implementation_name(self) -> str:
        """The selected entry's name."""
    @property
    def provider(self) -> Any:
        """The implementation object the selected entry holds."""

__all__ = ["CapabilityResult"]
