"""Capabilities from the provider classes of an LLM provider registry."""
from typing import Any, Mapping

from quarlo.capabilities.descriptor import CapabilityCategory
from quarlo.capabilities.registry import CapabilityRegistry

_CAPABILITY_CATEGORY_MAP: Mapping[str, CapabilityCategory]

def sync_from_provider_registry(capability_registry: CapabilityRegistry, provider_registry: Any) -> None:
    """Registers, for each provider class that declares `capabilities`, every declared capability name not yet registered, with one HEALTHY entry whose implementation is the class. A provider that fails is skipped (logged as a warning)."""

__all__ = ["sync_from_provider_registry"]
