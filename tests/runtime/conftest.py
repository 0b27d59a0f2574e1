"""A small stand-in for the capability registry, shaped as the request pipeline uses it."""
import pytest


class Entry:
    def __init__(self, name, implementation):
        self.name = name
        self.implementation = implementation
        self.usage = []

    def record_usage(self, success, latency_ms):
        self.usage.append((success, latency_ms))


class Resolved:
    def __init__(self, entry):
        self.implementation = entry
        self.capability = None
        self.metadata = {}


class CapabilityNotFound(Exception):
    code = "CAPABILITY_NOT_FOUND"


class StandInRegistry:
    def __init__(self):
        self.entries = {}
        self.calls = []

    def add(self, name, implementation, entry_name="impl"):
        entry = Entry(entry_name, implementation)
        self.entries[name] = entry
        return entry

    async def resolve(self, name, context=None, strategy=None):
        self.calls.append((name, context))
        if name not in self.entries:
            raise CapabilityNotFound(f"Capability '{name}' not found")
        return Resolved(self.entries[name])


@pytest.fixture
def registry():
    return StandInRegistry()
