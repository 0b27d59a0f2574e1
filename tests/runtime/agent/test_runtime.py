import asyncio
import subprocess
import sys

import pytest

from agent_scripted import Scripted, call, reply
from quarlo.runtime.agent import (AgentContext, AgentLoop, AgentRequest, AgentResult, AgentRuntime, AgentStatus,
                                  AgentUsage, ChatLoop, InMemoryConversationManager, ReActLoop, SwarmCoordinator,
                                  ToolCallingLoop)
from quarlo.runtime.agent import runtime as runtime_module
from quarlo.tools import Tool, tool


class Coordinator(SwarmCoordinator):
    def __init__(self):
        self.seen = []

    @property
    def name(self):
        return "swarm"

    async def coordinate(self, agents, task, context):
        self.seen.append((agents, task, context))
        return AgentResult(task, "swarm", "swarm", 1, [], AgentUsage(total_tokens=3), 0.25, AgentStatus.COMPLETED,
                           {"participants": agents})


class Pipeline:
    def __init__(self, *middleware, swap=None):
        self._mw, self.calls, self.swap = list(middleware), [], swap

    @property
    def middleware(self):
        return list(self._mw)

    async def execute(self, request, handler):
        self.calls.append(request)
        return await handler(self.swap or request)


def test_loop_table_and_lookup():
    rt = AgentRuntime()
    assert [type(l) for l in rt.all()] == [ChatLoop, ReActLoop, ToolCallingLoop]
    assert rt.get("swarm") is None and rt.get("nope") is None and rt.all("nope") == []
    assert rt.all("react") == [rt.get("react")]
    assert rt.get("chat")._conversation is rt.get("tool")._conversation is rt._conversation
    assert isinstance(rt._conversation, InMemoryConversationManager)
    with_swarm = AgentRuntime(coordinator=Coordinator())
    assert [l.name for l in with_swarm.all()] == ["chat", "react", "tool", "swarm"]
    assert [l.name for l in with_swarm.all("swarm")] == ["swarm"]
    assert runtime_module._conversation(None) == "default" and runtime_module._conversation("") == ""
    assert asyncio.run(rt.health_check()) is True


def test_swarm_module_is_loaded_only_with_a_coordinator():
    code = ("import sys, quarlo.runtime.agent as a; a.AgentRuntime(); "
            "print('quarlo.runtime.agent.loops.swarm' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


async def test_missing_swarm_is_refused():
    rt = AgentRuntime(provider=Scripted())
    r = await rt.execute(AgentRequest("swarm", "x"))
    assert (r.status, r.name, r.type, r.iterations, r.calls, r.cost) == (AgentStatus.ERROR, "swarm", "swarm", 0, [], 0.0)
    assert r.output.endswith("available: chat, react, tool.")
    assert r.metadata == {"missing_loop": "swarm", "available_loops": ["chat", "react", "tool"]}
    chunks = [c async for c in rt.stream(AgentRequest("swarm", "x"))]
    assert [(c.delta, c.name, c.finish_reason) for c in chunks] == [(r.output, "swarm", "error")]


async def test_names_choose_loops_and_contexts_share_default():
    p = Scripted("one", "two", reply("tool answer"), "Final Answer: react answer")
    rt = AgentRuntime(provider=p)
    r = await rt.execute(AgentRequest("weather", "a"))
    assert (r.type, r.name) == ("chat", "weather")
    await rt.execute(AgentRequest("", "b", conversation_id=""))
    assert (await rt.execute(AgentRequest("tool", "c"))).type == "tool"
    assert (await rt.execute(AgentRequest("react", "d"))).output == "react answer"
    default = await rt._conversation.get_history("default")
    assert [m["content"] for m in default] == ["a", "one", "c", "tool answer", "d", "react answer"]
    assert await rt._conversation.get_history("") == [{"role": "user", "content": "b"},
                                                      {"role": "assistant", "content": "two"}]


async def test_requests_without_a_conversation_share_history_only_per_user():
    p = Scripted("to alice", "to bob", "to nobody")
    rt = AgentRuntime(provider=p)
    await rt.execute(AgentRequest("chat", "alice's secret", user_id="alice"))
    await rt.execute(AgentRequest("chat", "hello", user_id="bob"))
    await rt.execute(AgentRequest("chat", "anon", user_id=""))
    assert [m.content for m in p.calls[1]["messages"]] == ["hello"]
    assert [m["content"] for m in await rt._conversation.get_history("default:alice")] == ["alice's secret", "to alice"]
    assert [m["content"] for m in await rt._conversation.get_history("default")] == ["anon", "to nobody"]


async def test_middleware_wraps_execute_only():
    swapped = AgentRequest("react", "swapped")
    empty, used = Pipeline(), Pipeline(object(), swap=swapped)
    rt = AgentRuntime(provider=Scripted("plain", "Final Answer: via middleware"), middleware=empty)
    assert (await rt.execute(AgentRequest("chat", "x"))).output == "plain" and empty.calls == []
    rt = AgentRuntime(provider=Scripted("Final Answer: via middleware", pieces=[["s"]]), middleware=used)
    r = await rt.execute(AgentRequest("chat", "x"))
    assert (r.type, r.output, len(used.calls)) == ("react", "via middleware", 1)
    [c async for c in rt.stream(AgentRequest("chat", "y"))]
    assert len(used.calls) == 1


@pytest.mark.parametrize("name, text", [("chat", "plain"), ("react", "Final Answer: done"), ("weather", "plain")])
async def test_runs_report_the_providers_token_counts(name, text):
    r = await AgentRuntime(provider=Scripted(reply(text, usage=(2, 3, 5)))).execute(AgentRequest(name, "x"))
    assert r.status == AgentStatus.COMPLETED
    assert (r.usage.total_input_tokens, r.usage.total_output_tokens, r.usage.total_tokens) == (2, 3, 5)


async def test_timeout_cancels_the_loop():
    cancelled = []

    class Hang(Scripted):
        async def conversation(self, messages, **kw):
            try:
                await asyncio.sleep(5)
            except asyncio.CancelledError:
                cancelled.append(True)
                raise

    rt = AgentRuntime(provider=Hang())
    r = await rt.execute(AgentRequest("weather", "x", timeout=0.02))
    assert (r.status, r.output, r.type, r.name, r.iterations, r.metadata) == (
        AgentStatus.TIMEOUT, "Agent timed out after 0.02s", "chat", "weather", 0, {"timeout": 0.02})
    assert cancelled == [True]
    assert (await AgentRuntime(provider=Hang()).execute(AgentRequest("chat", "x", timeout=0))).output == \
        "Agent timed out after 0.0s"


async def test_loop_errors_and_inner_timeouts():
    class Raises(Scripted):
        async def conversation(self, messages, **kw):
            raise TimeoutError("inner")

    r = await AgentRuntime(provider=Raises()).execute(AgentRequest("chat", "x"))
    assert r.status == AgentStatus.ERROR and r.output == "inner"

    class Broken(AgentLoop):
        name = "chat"

        async def execute(self, request, context):
            raise asyncio.TimeoutError()

        def stream(self, request, context):
            raise KeyError("stream")

    rt = AgentRuntime()
    rt._loops["chat"] = Broken()
    assert (await rt.execute(AgentRequest("chat", "x", timeout=3))).output == "Agent timed out after 3.0s"

    class Fails(Broken):
        async def execute(self, request, context):
            raise LookupError("bad loop")

    rt._loops["chat"] = Fails()
    with pytest.raises(LookupError):
        await rt.execute(AgentRequest("chat", "x"))


async def test_swarm_loop():
    co = Coordinator()
    rt = AgentRuntime(coordinator=co)
    r = await rt.execute(AgentRequest("swarm", "plan it", metadata={"participants": ("a", 7), "tenant": ""}))
    agents, task, ctx = co.seen[0]
    assert (agents, task, r.cost, r.status) == (["a", "7"], "plan it", 0.25, AgentStatus.COMPLETED)
    assert ctx.request_id.startswith("swarm-") and len(ctx.request_id) == 18 and ctx.metadata == {"tenant": ""}
    chunks = [c async for c in rt.stream(AgentRequest("swarm", "s", metadata={"agents": "solo"}))]
    assert [(c.delta, c.name, c.finish_reason, c.cost) for c in chunks] == [("s", "swarm", "completed", 0.25)]

    loop = rt.get("swarm")
    kept = AgentContext("c", request_id="mine")
    await loop.execute(AgentRequest("swarm", "x", metadata={"agents": ["b"], "tenant": 5}), kept)
    assert kept.request_id == "mine" and kept.metadata == {}


@pytest.mark.parametrize("metadata, participants", [
    (None, []), ({}, []), ({"participants": [], "agents": ["x"]}, []), ({"participants": {"a": 1}}, []),
    ({"participants": 3}, []), ({"participants": None, "agents": ["x", "y"]}, ["x", "y"]),
    ({"participants": "solo"}, ["solo"]), ({"participants": ["a", "a"]}, ["a", "a"]),
])
async def test_swarm_participants(metadata, participants):
    from quarlo.runtime.agent.loops.swarm import SwarmLoop
    assert SwarmLoop._participants(AgentRequest("swarm", "x", metadata=metadata)) == participants
    if not participants:
        co = Coordinator()
        ctx = AgentContext("c")
        r = await SwarmLoop(co).execute(AgentRequest("swarm", "x", metadata=metadata), ctx)
        assert (r.status, r.output, r.metadata, co.seen, ctx.request_id) == (
            AgentStatus.ERROR, "swarm coordination requires at least one participant", {"participants": []}, [], None)
        chunks = [c async for c in SwarmLoop(co).stream(AgentRequest("swarm", "x", metadata=metadata), ctx)]
        assert chunks[0].finish_reason == "error"


async def test_timeout_during_a_tool_batch_cancels_every_call_and_leaves_no_task():
    cancelled = []

    class Sleeper(Tool):
        description = "Sleeps."

        def __init__(self, name):
            self._name = name

        @property
        def name(self):
            return self._name

        async def execute(self, **kw):
            try:
                await asyncio.sleep(5)
            except asyncio.CancelledError:
                cancelled.append(self._name)
                raise

    before = asyncio.all_tasks()
    p = Scripted(reply(None, [call("a"), call("b")]))
    rt = AgentRuntime(provider=p, tools=[Sleeper("a"), Sleeper("b")])
    r = await rt.execute(AgentRequest("tool", "x", timeout=0.05))
    await asyncio.sleep(0)
    assert r.status == AgentStatus.TIMEOUT and sorted(cancelled) == ["a", "b"]
    assert asyncio.all_tasks() == before


@pytest.mark.parametrize("loop, script", [
    ("tool", [reply(calls=[call("nope\ud800", {"a": "\ud800"})]), reply("done \ud800")]),
    ("tool", [reply(calls=[call("echo", {"text": "\ud800"})]), reply("done \ud800")]),
    ("tool", [reply(calls=[call("fail", {"text": "\ud800"})]), reply("done \ud800")]),
    ("react", ["Action: fail\nAction Input: {\"text\": \"\\ud800\"}", "Final Answer: done \ud800"]),
])
async def test_lone_surrogates_from_the_model_run_through_the_loops(loop, script):
    @tool
    def echo(text: str) -> str:
        """Echoes its text."""
        return text

    @tool
    def fail(text: str) -> str:
        """Fails, quoting its text."""
        raise ValueError("cannot take " + text)

    conv = InMemoryConversationManager()
    rt = AgentRuntime(conv, provider=Scripted(*script), tools=[echo, fail])
    r = await rt.execute(AgentRequest(loop, "go \ud800", conversation_id="c"))
    assert (r.status, r.output) == (AgentStatus.COMPLETED, "done \ud800")
    assert "\ud800" in str(r.calls[0].result)
    # the history now holds the surrogate: a chat run over it still reads it
    chat = AgentRuntime(conv, provider=Scripted(pieces=[["a\ud800", "b"]]))
    chunks = [c.delta async for c in chat.stream(AgentRequest("chat", "more \udfff", conversation_id="c"))]
    assert chunks[:2] == ["a\ud800", "b"]
