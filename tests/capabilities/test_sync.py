"""Capabilities from a provider registry."""
import logging

import pytest

from quarlo.capabilities import (CapabilityCategory, CapabilityDescriptor, CapabilityRegistry, HealthState,
                                 ImplementationEntry, sync_from_provider_registry)
from quarlo.capabilities.sync import _CAPABILITY_CATEGORY_MAP
from quarlo.providers.registry import ProviderRegistry


class FakeRegistry:
    def __init__(self, **providers):
        self.providers = providers

    def list(self):
        return list(self.providers)

    def get(self, name):
        value = self.providers[name]
        if isinstance(value, Exception):
            raise value
        return value


def provider(*caps):
    return type("P", (), {"capabilities": list(caps)})


def test_category_map():
    assert list(_CAPABILITY_CATEGORY_MAP) == ["chat", "completion", "embedding", "rerank", "vision",
                                              "image_generation", "audio", "speech_to_text", "text_to_speech",
                                              "moderation", "tool_use", "mcp"]


def test_sync_registers_declared_capabilities():
    reg = CapabilityRegistry()
    events = []
    reg.on_event(lambda n, d: events.append((n, d)))
    p = provider("chat", "rerank", "summarise", "Chat", "chat")
    sync_from_provider_registry(reg, FakeRegistry(p=p, q=provider("chat", "vision")))
    assert reg.list() == ["chat", "rerank", "summarise", "Chat", "vision"]
    chat = reg.get("chat")
    assert (chat.version, chat.category, chat.owner, chat.description) == (
        "1.0.0", CapabilityCategory.LANGUAGE_MODEL, "p", "chat capability from p")
    assert reg.get("rerank").category == CapabilityCategory.EMBEDDING
    assert reg.get("Chat").category == CapabilityCategory.LANGUAGE_MODEL
    [e] = reg.get_implementations("chat")
    assert (e.name, e.plugin, e.implementation, e.priority, e.health.status, e.health.health_score) == (
        "p", "p", p, 50, HealthState.HEALTHY, 1.0)
    assert reg.get("vision").owner == "q"
    assert events[0] == ("capability.registered", {"capability_name": "chat", "implementations": ["p"]})
    count = len(events)
    sync_from_provider_registry(reg, FakeRegistry(p=p, q=provider("chat", "vision")))
    assert len(events) == count


def test_existing_capability_untouched_and_failures_skipped(caplog):
    reg = CapabilityRegistry()
    mine = [ImplementationEntry("mine", "app", None)]
    reg.register(CapabilityDescriptor("chat", "9", "tool", "app", "d"), mine)
    reg.disable("chat")
    broken = type("B", (), {"capabilities": 5})
    with caplog.at_level(logging.WARNING, logger="quarlo.capabilities.sync"):
        sync_from_provider_registry(reg, FakeRegistry(a=KeyError("gone"), b=broken, c=provider("chat", "audio")))
    assert reg.get_implementations("chat") is mine and reg.get("chat").disabled
    assert reg.list() == ["chat", "audio"]
    assert len([r for r in caplog.records if r.name == "quarlo.capabilities.sync"]) == 2


def test_partial_provider_keeps_earlier_capabilities():
    reg = CapabilityRegistry()
    calls = []
    original = reg.register

    class Wrapper:
        def list(self):
            return reg.list()

        def register(self, descriptor, implementations):
            calls.append(descriptor.name)
            if len(calls) == 3:
                raise RuntimeError("full")
            original(descriptor, implementations)

    sync_from_provider_registry(Wrapper(), FakeRegistry(p=provider("a", "b", "c", "d")))
    assert reg.list() == ["a", "b"]


def test_system_provider_registry_declares_nothing():
    reg = CapabilityRegistry()
    sync_from_provider_registry(reg, ProviderRegistry())
    assert reg.list() == []


def test_list_failure_reaches_caller():
    class Broken:
        def list(self):
            raise RuntimeError("no list")

    with pytest.raises(RuntimeError):
        sync_from_provider_registry(CapabilityRegistry(), Broken())
