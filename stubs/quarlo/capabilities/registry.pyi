"""The capability registry: registration, events and resolution to one implementation entry."""
from typing import Any, Callable, Dict, List, Optional

from quarlo.capabilities.descriptor import CapabilityDescriptor
from quarlo.capabilities.implementation import ImplementationEntry
from quarlo.capabilities.result import CapabilityResult
from quarlo.capabilities.strategy import ResolutionStrategy

class CapabilityRegistry:
    """Named capabilities with their descriptors, implementation entries and optional strategies; resolves a name to one available entry and tells subscribed handlers."""
    def __init__(self) -> None: ...
    def register(self, descriptor: CapabilityDescriptor, implementations: List[ImplementationEntry],
                 strategy: Optional[ResolutionStrategy] = None) -> None:
        """Stores the descriptor and the entry list (itself) under the descriptor's name, and the strategy when given; replaces an earlier registration of that name in place. Emits "capability.registered"."""
    def get(self, name: str) -> CapabilityDescriptor:
        """The descriptor registered under `name`; CapabilityNotFoundError otherwise."""
    def get_implementations(self, name: str) -> List[ImplementationEntry]:
        """The entry list registered under `name` (the stored list itself)."""
    def list(self) -> List[str]:
        """The registered names in order of first registration, disabled ones included."""
    async def resolve(self, name: str, context: Any = None,
                      strategy: Optional[ResolutionStrategy] = None) -> CapabilityResult:
        """Resolves `name` to one available entry (enabled and not UNHEALTHY) chosen by `strategy`, else the capability's stored strategy, else the priority strategy. Emits "capability.resolved"."""
    def disable(self, name: str) -> None:
        """Disables the capability (resolution refuses it). Emits "capability.disabled"."""
    def enable(self, name: str) -> None:
        """Enables the capability. Emits "capability.enabled"."""
    def unregister(self, name: str) -> None:
        """Removes the capability with its entries and strategy; an unknown name is ignored."""
    def set_strategy(self, name: str, strategy: ResolutionStrategy) -> None:
        """Stores `strategy` for the capability, replacing any earlier one. Emits "capability.strategy_changed"."""
    def on_event(self, handler: Callable[[str, Dict[str, Any]], Any]) -> None:
        """Subscribes handler(event_name, data); handlers run in line, in subscription order, and an error one raises is logged and dropped."""
    def _emit(self, event_type: str, data: Dict[str, Any]) -> None: ...

__all__ = ["CapabilityRegistry"]
