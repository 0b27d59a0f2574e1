"""The package calls a user's object through its own methods: the agents' and tools' rows of the walk.

The same walk as tests/test_subclass_walk.py (the package's main path over a user's object, over the
built-in class, a recording subclass and a duck-typed stand-in), for agents and their tools: the agent
loops, the conversation manager, the agent runtime and the swarm loop and coordinator, the tool
providers and the tool runtime's parts, and the remaining tools under the ReAct loop.
"""
import functools
import json
import re

import pytest

from subclass_walk import walks
from walk_rows import chat_model  # noqa: F401  (a fixture)
from walk_rows import (DOCS, drive_provider_tool, walk, check, row_classes, multiply, add, chat_provider, drive_tool, TOOL, TOOL_ATTRIBUTES,
                       TOOL_PROVIDER, Services, service_run, WebBackend)

from quarlo.core.types import ToolCall
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.agent.conversation import InMemoryConversationManager
from quarlo.runtime.agent.interfaces import AgentLoop, ConversationManager, SwarmCoordinator
from quarlo.runtime.agent.loops.calling.tool import ToolCallingLoop
from quarlo.runtime.agent.loops.chat import ChatLoop
from quarlo.runtime.agent.loops.react import ReActLoop
from quarlo.runtime.agent.loops.swarm import SwarmLoop
from quarlo.runtime.workflow.nodes import AgentNode
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine
from quarlo.swarm.coordinator import SwarmCoordinatorImpl
from quarlo.tools import ToolProviderRegistry, ToolRuntime
from quarlo.tools.base import Tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.builtin.current_time import CurrentTimeTool
from quarlo.tools.builtin.http_request import HttpRequestTool
from quarlo.tools.builtin.web_search import WebSearchTool
from quarlo.tools.providers import RegistryProvider, ToolProvider
from quarlo.tools.permissions import PermissionChecker
from quarlo.tools.registry import ToolRegistry
from quarlo.tools.selection import ProviderBackedTool
from quarlo.tools.validators import SchemaValidator


# ---- the agent loops, the conversation manager and the agent runtime ------------------------------


def drive_agent_loop(url):
    async def drive(loop):
        runtime = AgentRuntime(provider=chat_provider(url), tools=[multiply, add])
        runtime._loops[loop.name] = loop  # the runtime's loop table: a user's loop in place of its own
        seen = []
        for question, conversation in (("What are 6*7 and 0.5+0.25?", "u1"), ("And 2*3?", "u1")):
            result = await runtime.execute(AgentRequest(loop.name, question, conversation_id=conversation))
            seen.append((str(result.status), result.output, [(c.name, c.result, c.success) for c in result.calls]))
        chunks = [c.delta async for c in runtime.stream(AgentRequest(loop.name, "Thanks! 6*7?", conversation_id="u2"))]
        return seen + [chunks]

    return drive


AGENT_LOOPS = [
    pytest.param(lambda cls, url: cls(provider=chat_provider(url)), ChatLoop, id="chat"),
    pytest.param(lambda cls, url: cls(provider=chat_provider(url), tools=[multiply, add]), ReActLoop, id="react"),
    pytest.param(lambda cls, url: cls(provider=chat_provider(url), tools=[multiply, add]), ToolCallingLoop, id="tool"),
]


@walks(*row_classes(AGENT_LOOPS))
@pytest.mark.parametrize("make, builtin", AGENT_LOOPS)
async def test_agent_loops(make, builtin, chat_model):
    check(await walk(functools.partial(make, url=chat_model), builtin, ["execute", "stream"],
                     drive_agent_loop(chat_model), base=AgentLoop, attributes=("name",)))


@walks(InMemoryConversationManager)
async def test_conversation_manager(chat_model):
    async def drive(conversation):
        runtime = AgentRuntime(provider=chat_provider(chat_model), tools=[multiply, add], conversation=conversation)
        seen = []
        for loop in ("tool", "chat", "react", "chat"):
            result = await runtime.execute(AgentRequest(loop, "What are 6*7 and 0.5+0.25?", conversation_id="u1"))
            seen.append((loop, str(result.status), result.output))
        seen.append([c.delta async for c in runtime.stream(AgentRequest("chat", "Thanks!", conversation_id="u1"))])
        return seen + [await conversation.get_history("u1")]

    check(await walk(lambda cls: cls(), InMemoryConversationManager, ["get_history", "add_message", "reset"], drive,
                     base=ConversationManager))


@walks(AgentRuntime)
async def test_agent_runtime(chat_model):
    async def drive(agents):
        services = Services(chat_model)
        return await service_run(services, services.engine, AgentNode(agents=agents))

    check(await walk(lambda cls: cls(provider=chat_provider(chat_model)), AgentRuntime,
                     ["execute", "stream", "get", "all", "health_check"], drive))


async def swarm_participant(participant_id, task):
    return {"output": f"{participant_id} read {task['input']}", "status": "completed"}


def swarm_coordinator(cls=SwarmCoordinatorImpl):
    return cls(InMemoryCollaborationEngine(swarm_participant))


async def swarm_turns(runtime):
    seen = []
    for agents in (["a", "b"], ["c"]):
        request = AgentRequest("swarm", "plan the release", conversation_id="s1", metadata={"participants": agents})
        result = await runtime.execute(request)
        seen.append((str(result.status), result.output))
    request = AgentRequest("swarm", "and the mirror", conversation_id="s2", metadata={"participants": ["a"]})
    return seen + [[c.delta async for c in runtime.stream(request)]]


@walks(SwarmLoop, SwarmCoordinatorImpl)
async def test_swarm_loop_and_coordinator(chat_model):
    async def drive_loop(loop):
        runtime = AgentRuntime(provider=chat_provider(chat_model), coordinator=swarm_coordinator())
        runtime._loops["swarm"] = loop
        return await swarm_turns(runtime)

    async def drive_coordinator(coordinator):
        return await swarm_turns(AgentRuntime(provider=chat_provider(chat_model), coordinator=coordinator))

    check(await walk(lambda cls: cls(swarm_coordinator()), SwarmLoop, ["execute", "stream"], drive_loop, base=AgentLoop,
                     attributes=("name",)))
    check(await walk(swarm_coordinator, SwarmCoordinatorImpl, ["coordinate"], drive_coordinator, base=SwarmCoordinator,
                     attributes=("name",)))


# ---- the tool providers and the tool runtime's parts ---------------------------------------------


async def drive_tool_provider(provider):
    return await drive_provider_tool(provider, "calculator", [{"expression": "6*7"}, {"expression": "17*3"}])


def registry_provider(cls):
    tools = ToolRegistry()
    tools.register("calculator", CalculatorTool)
    return cls(tools)


@walks(RegistryProvider)
async def test_tool_providers():
    check(await walk(registry_provider, RegistryProvider, TOOL_PROVIDER, drive_tool_provider, base=ToolProvider,
                     attributes=("name", "priority")))


class Caller:
    """The context of a tool call: the caller's permissions."""

    def __init__(self, *permissions):
        self.user_permissions = list(permissions)


async def tool_runtime_turns(runtime):
    seen = []
    for arguments, context in (({"expression": "6*7"}, Caller("*")), ({"expression": "6*"}, None),
                               ({"expr": 3}, Caller()), ({"expression": "17*3"}, Caller("calculator:run"))):
        try:
            result = await runtime.execute(ToolCall("c", "calculator", arguments), context)
            seen.append((result.success, result.output, result.provider, result.error_code))
        except Exception as e:  # a call that cannot start is refused
            seen.append((type(e).__name__, str(e)))
    seen.append([d.name for d in await runtime.list_tools()])
    seen.append((await runtime.describe("calculator")).name)
    return seen


def calculator_tools(cls=ToolRegistry):
    tools = cls()
    tools.register("calculator", CalculatorTool)
    return tools


def calculator_providers(cls=ToolProviderRegistry, tools=None):
    providers = cls()
    providers.register(RegistryProvider(tools or calculator_tools()))
    return providers


TOOL_RUNTIME_PARTS = [
    pytest.param(calculator_providers, ToolProviderRegistry,
                 ["register", "unregister", "get", "list_providers", "list_by_priority"],
                 lambda registry: ToolRuntime(registry), id="provider-registry"),
    pytest.param(calculator_tools, ToolRegistry,
                 ["has", "get", "list", "register", "register_descriptor", "get_descriptor", "list_by_category",
                  "list_by_provider", "disable", "enable", "is_enabled", "search", "list_tools"],
                 lambda tools: ToolRuntime(calculator_providers(tools=tools)), id="tool-registry"),
    pytest.param(lambda cls: cls(), PermissionChecker, ["check"],
                 lambda checker: ToolRuntime(calculator_providers(), permission_checker=checker), id="permissions"),
    pytest.param(lambda cls: cls(), SchemaValidator, ["validate"],
                 lambda validator: ToolRuntime(calculator_providers(), validators=[validator]), id="schema-validator"),
]


@walks(ProviderBackedTool)
async def test_provider_backed_tool(chat_model):
    runtime = ToolRuntime(calculator_providers())
    descriptor = await runtime.describe("calculator")
    check(await walk(lambda cls: cls(runtime, descriptor), ProviderBackedTool, TOOL,
                     functools.partial(drive_tool, url=chat_model), base=Tool, attributes=TOOL_ATTRIBUTES))


@walks(*row_classes(TOOL_RUNTIME_PARTS))
@pytest.mark.parametrize("make, builtin, methods, runtime_over", TOOL_RUNTIME_PARTS)
async def test_tool_runtime_parts(make, builtin, methods, runtime_over, clock):
    clock.auto_advance()
    async def drive(part):
        return await tool_runtime_turns(runtime_over(part))

    check(await walk(make, builtin, methods, drive))


# ---- the remaining tools, under the ReAct loop (the loopback model echoes the action it is given) ----


class PageFetcher:
    """The HTTP tool's page fetcher: the walk's documents by URL."""

    async def fetch(self, url):
        doc = next((d for d in DOCS if url.endswith(d["id"])), None)
        return {"url": url, "status_code": 200 if doc else 404, "text": doc["content"] if doc else ""}


def react_tool_turns(arguments):
    async def drive(tool_obj, url):
        runtime = AgentRuntime(provider=chat_provider(url), tools=[tool_obj, add])
        # The time tool's answer is the clock's: its digits are left out.
        steady = (lambda text: re.sub(r"\d+", "#", text)) if tool_obj.name == "current_time" else str
        seen = []
        for given in arguments:
            question = f"Look it up.\nAction: {tool_obj.name}\nAction Input: {json.dumps(given)}"
            result = await runtime.execute(AgentRequest("react", question, conversation_id="r"))
            calls = [(c.name, c.arguments, c.success) for c in result.calls]
            seen.append((str(result.status), steady(result.output), calls,
                         [steady(str(c.result)) for c in result.calls]))
        return seen

    return drive


REACT_TOOLS = [
    pytest.param(lambda cls: cls(), CurrentTimeTool, [{"timezone": "Asia/Jakarta"}, {"timezone": "Mars/Base"}],
                 id="current-time"),
    pytest.param(lambda cls: cls(search_backend=WebBackend()), WebSearchTool,
                 [{"query": "apt mirror", "max_results": 2}, {"query": "  "}], id="web-search"),
    pytest.param(lambda cls: cls(fetcher=PageFetcher()), HttpRequestTool,
                 [{"url": "https://docs.example.org/d1"}, {"url": "http://127.0.0.1/d2"}], id="http-request"),
]


@walks(*row_classes(REACT_TOOLS))
@pytest.mark.parametrize("make, builtin, arguments", REACT_TOOLS)
async def test_tools_under_react(make, builtin, arguments, chat_model):
    check(await walk(make, builtin, TOOL, functools.partial(react_tool_turns(arguments), url=chat_model), base=Tool,
                     attributes=TOOL_ATTRIBUTES))
