import asyncio

import pytest

from quarlo.tools import ToolCategory, ToolDescriptor, ToolProvider


class FakeProvider(ToolProvider):
    """A provider whose tools are plain async callables, with call counts and a health flag."""

    def __init__(self, name="fake", priority=50, tools=None, healthy=True, costs=None, descriptors=None):
        self._name, self._priority = name, priority
        self.tools = dict(tools or {})
        self.healthy = healthy
        self.costs = costs or {}
        self.descriptors = descriptors or {}
        self.calls = []
        self.contexts = []

    @property
    def name(self):
        return self._name

    @property
    def priority(self):
        return self._priority

    async def has_tool(self, name):
        return name in self.tools

    async def describe(self, name):
        if name in self.descriptors:
            return self.descriptors[name]
        from quarlo.tools import ToolCapability
        return ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, self._name, f"{name} tool",
                              capabilities=ToolCapability(cost_per_invocation=self.costs.get(name, 0.0)))

    async def list_tools(self):
        return [await self.describe(n) for n in self.tools]

    async def execute(self, tool_call, context):
        self.calls.append(tool_call.name)
        self.contexts.append(context)
        result = self.tools[tool_call.name](**tool_call.arguments)
        if asyncio.iscoroutine(result):
            result = await result
        return result

    async def health_check(self):
        return self.healthy


@pytest.fixture
def fake_provider():
    return FakeProvider
