from typing import Any, Mapping

from quarlo.capabilities.descriptor import CapabilityCategory
from quarlo.capabilities.registry import CapabilityRegistry

_CAPABILITY_CATEGORY_MAP: Mapping[str, CapabilityCategory]

def sync_from_provider_registry(capability_registry: CapabilityRegistry, provider_registry: Any) -> None: ...

__all__ = ["sync_from_provider_registry"]
