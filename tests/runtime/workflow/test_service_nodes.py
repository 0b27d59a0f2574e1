"""The node kinds that call another subsystem, each against its real runtime."""
import pathlib
import sys

import pytest

from quarlo.errors.tool import ToolNotFoundError, ToolPermissionDeniedError
from quarlo.runtime.agent import AgentRuntime
from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowContext
from quarlo.runtime.prompt import PromptRuntime
from quarlo.runtime.workflow.nodes import AgentNode, PromptNode, ToolNode
from quarlo.tools import (RetryPolicy, ToolCategory, ToolDescriptor, ToolExecutionPolicy, ToolProvider,
                          ToolProviderRegistry, ToolRuntime)

_agent_tests = pathlib.Path(__file__).resolve().parents[1] / "agent"
if str(_agent_tests) not in sys.path:
    sys.path.insert(0, str(_agent_tests))

from agent_scripted import Scripted  # noqa: E402


class FakeProvider(ToolProvider):
    """Tools as plain callables, with descriptors given per tool."""

    def __init__(self, tools, descriptors):
        self.tools, self.descriptors = tools, descriptors

    @property
    def name(self):
        return "fake"

    @property
    def priority(self):
        return 50

    async def has_tool(self, name):
        return name in self.tools

    async def describe(self, name):
        return self.descriptors.get(name) or ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, "fake", name)

    async def list_tools(self):
        return [await self.describe(n) for n in self.tools]

    async def execute(self, tool_call, context):
        return self.tools[tool_call.name](**tool_call.arguments)

    async def health_check(self):
        return True


def ctx(**input):
    return WorkflowContext("run", "wf", input)


# ---- agent ----

async def test_agent_node_runs_the_agent():
    provider = Scripted("the answer")
    node = AgentNode(AgentRuntime(provider=provider))
    out = await node.execute(NodeDefinition("a", "agent", {"input": {"q": "$input.topic"}}), ctx(topic="cats"))
    assert out.success and out.error is None
    assert out.output == {"output": "the answer", "status": "completed", "iterations": 1}
    assert provider.calls[0]["messages"][-1].content == "{'q': 'cats'}"


@pytest.mark.parametrize("agents, config, error", [
    (None, {"input": "x"}, "no agent runtime configured"),
    ("runtime", {}, "missing 'input' in config"),
    ("runtime", {"input": "$input.nope"}, "unresolved '$' reference in config: 'nope'"),
])
async def test_agent_node_failures(agents, config, error):
    node = AgentNode(AgentRuntime(provider=Scripted()) if agents else None)
    out = await node.execute(NodeDefinition("a", "agent", config), ctx())
    assert (out.success, out.error, out.output) == (False, error, {})


async def test_agent_node_reports_a_failed_status():
    out = await AgentNode(AgentRuntime()).execute(NodeDefinition("a", "agent", {"input": "hi"}), ctx())
    assert out.success is False and out.error == f"agent status: {out.output['status']}"
    assert out.output["status"] == "error"
    assert await AgentNode().validate(NodeDefinition("a", "agent", {"input": ""})) is False
    assert await AgentNode().validate(NodeDefinition("a", "agent", {"input": "$input.x"})) is True


# ---- tool ----

def tool_runtime(**tools):
    d = ToolDescriptor("guarded", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["tool:guarded:run"])
    registry = ToolProviderRegistry()
    registry.register(FakeProvider(tools=tools, descriptors={"guarded": d}))
    return ToolRuntime(registry, policy=ToolExecutionPolicy(retry=RetryPolicy(max_retries=0)))


async def test_tool_node_runs_the_tool():
    rt = tool_runtime(echo=lambda **kw: kw, guarded=lambda: "secret")
    out = await ToolNode(rt).execute(NodeDefinition("t", "tool", {"tool": "echo", "arguments": {"x": "$input.v"}}),
                                     ctx(v=[1]))
    assert out.success and out.output["output"] == {"x": [1]} and out.output["tool"] == "echo"
    assert set(out.output) == {"output", "tool", "latency_ms"}
    granted = NodeDefinition("t", "tool", {"tool": "guarded", "permissions": ["tool:guarded:run"]})
    assert (await ToolNode(rt).execute(granted, ctx())).output["output"] == "secret"


async def test_tool_node_grants_no_permission_by_default():
    rt = tool_runtime(guarded=lambda: "secret")
    with pytest.raises(ToolPermissionDeniedError):
        await ToolNode(rt).execute(NodeDefinition("t", "tool", {"tool": "guarded"}), ctx())


async def test_tool_node_failures():
    def broken():
        raise RuntimeError("tool broke")

    rt = tool_runtime(broken=broken)
    out = await ToolNode(rt).execute(NodeDefinition("t", "tool", {"tool": "broken"}), ctx())
    assert out.success is False and "tool broke" in out.error and set(out.output) == {"output", "tool", "latency_ms"}
    with pytest.raises(ToolNotFoundError):
        await ToolNode(rt).execute(NodeDefinition("t", "tool", {"tool": "nope"}), ctx())
    for tools, config, error in ((None, {}, "no tool runtime configured"), (rt, {}, "missing 'tool' in config"),
                                 (rt, {"tool": "broken", "arguments": "$input.x"},
                                  "unresolved '$' reference in config: 'x'")):
        out = await ToolNode(tools).execute(NodeDefinition("t", "tool", config), ctx())
        assert (out.success, out.error) == (False, error)
    assert await ToolNode().validate(NodeDefinition("t", "tool", {"tool": ""})) is False


# ---- prompt ----

class Holder:
    def __init__(self):
        self.public = "visible"
        self._secret = "hidden"


@pytest.mark.parametrize("template, input, expected", [
    ("Tell me about {topic}.", {"topic": "cats"}, "Tell me about cats."),
    ("{d} {d[k]} {n:>4} {n!r} {{literal}}", {"d": {"k": "v"}, "n": 7}, "{'k': 'v'} v    7 7 {literal}"),
    ("{h.public}", {"h": Holder()}, "visible"),
    ("", {}, ""),
    ("plain", {}, "plain"),
])
async def test_prompt_node_renders(template, input, expected):
    out = await PromptNode().execute(NodeDefinition("p", "prompt", {"template": template}), ctx(**input))
    assert out.success and out.output == {"prompt": expected}


@pytest.mark.parametrize("template, error", [
    ("{missing}", "template references unknown key: 'missing'"),
    ("{d[nope]}", "template references unknown key: 'nope'"),
    ("{}", "malformed template: "), ("{0}", "malformed template: "), ("a } b", "malformed template: "),
    ("{h._secret}", "malformed template: attribute '_secret' is not allowed"),
    ("{n:{h.__class__}}", "malformed template: attribute '__class__' is not allowed"),
])
async def test_prompt_node_template_faults(template, error):
    out = await PromptNode().execute(NodeDefinition("p", "prompt", {"template": template}),
                                     ctx(d={}, h=Holder(), n=1))
    assert out.success is False and out.error.startswith(error)


async def test_prompt_node_with_the_prompt_runtime():
    node = PromptNode(PromptRuntime())
    config = {"template": "Question: {q}", "system": "$input.style"}
    out = await node.execute(NodeDefinition("p", "prompt", config), ctx(q="why?", style="Be brief."))
    assert out.success and "Question: why?" in out.output["prompt"] and "Be brief." in out.output["prompt"]
    out = await node.execute(NodeDefinition("p", "prompt", {"template": "x", "system": "$input.none"}), ctx())
    assert out.error == "unresolved '$' reference in config: 'none'"
    missing = await PromptNode().execute(NodeDefinition("p", "prompt", {}), ctx())
    assert missing.error == "missing 'template' in config"
    assert await PromptNode().validate(NodeDefinition("p", "prompt", {"template": ""})) is False
