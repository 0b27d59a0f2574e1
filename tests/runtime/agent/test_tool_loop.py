import asyncio
import json
from types import SimpleNamespace

import pytest

from agent_scripted import Scripted, call, reply
from quarlo.providers.base import LLMProvider
from quarlo.runtime.agent import (AgentContext, AgentRequest, AgentStatus, AgentUsage, InMemoryConversationManager,
                                  ToolCallingLoop)
from quarlo.runtime.agent.loops.calling.grounding import REFUSAL_INSTRUCTION
from quarlo.tools import Tool, tool
from quarlo.tools.builtin import CalculatorTool


@tool
def lookup(query: str) -> str:
    """Look something up."""
    return f"found {query}"


@tool(name="source", required=True)
def source(query: str):
    """A required source."""
    return None if query == "empty" else f"evidence for {query}"


class Slow(Tool):
    description = "Sleeps."

    def __init__(self, name, delay, log):
        self._name, self.delay, self.log = name, delay, log

    @property
    def name(self):
        return self._name

    async def execute(self, **kw):
        self.log.append(("start", self._name))
        await asyncio.sleep(self.delay)
        self.log.append(("end", self._name))
        return self._name


class Needs(Tool):
    name = "needs"
    description = "Declares permissions."

    def __init__(self, perms):
        self.perms = perms

    @property
    def required_permissions(self):
        if isinstance(self.perms, Exception):
            raise self.perms
        return self.perms

    async def execute(self, **kw):
        return "ran"


def ctx(n=10):
    return AgentContext("c", max_iterations=n)


async def test_no_provider_and_refused_toolsets():
    r = await ToolCallingLoop().execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output) == (AgentStatus.ERROR, "No LLM provider configured for ToolCallingLoop")
    chunks = [c async for c in ToolCallingLoop().stream(AgentRequest("tool", "x"), ctx())]
    assert [(c.delta, c.iteration, c.finish_reason) for c in chunks] == [
        ("No LLM provider configured for ToolCallingLoop", 0, "error")]
    loop = ToolCallingLoop(Scripted())
    for value, text in [(None, "request-scoped toolset is empty or not a list"), ([], "request-scoped toolset is empty or not a list"),
                        ((lookup,), "request-scoped toolset is empty or not a list"),
                        (lookup, "request-scoped toolset is empty or not a list"),
                        ([lookup, "calculator"], "request-scoped toolset contains non-Tool entries")]:
        r = await loop.execute(AgentRequest("tool", "x", metadata={"tools": value}), ctx())
        assert (r.status, r.output) == (AgentStatus.ERROR, text)


async def test_turn_cycle_messages_usage_and_records():
    conv = InMemoryConversationManager()
    p = Scripted(reply("let me see", [call("calculator", {"expression": "6*7"}, id="c1"),
                                      call("lookup", {"query": "Zürich"}, id="c2", extras={"sig": 1})]),
                 reply("It is 42.", usage=(4, 5, 9)))
    loop = ToolCallingLoop(p, [CalculatorTool(), lookup], conv)
    r = await loop.execute(AgentRequest("tool", "compute", metadata={"instructions": "sys", "model": "m"}), ctx())
    assert (r.output, r.status, r.iterations, r.type, r.cost, r.metadata) == (
        "It is 42.", AgentStatus.COMPLETED, 2, "tool", 0.0, {})
    assert [c.name for c in r.calls] == ["calculator", "lookup"]
    assert r.calls[1].arguments == '{"query": "Z\\u00fcrich"}' and r.calls[1].result == "found Zürich"
    u = r.usage
    assert (u.total_input_tokens, u.total_output_tokens, u.total_tokens, u.tool_calls_count) == (5, 7, 12, 2)
    assert u.tool_calls_duration_ms == pytest.approx(sum(c.latency_ms for c in r.calls))
    first = p.calls[0]
    assert [s["name"] for s in first["tools"]] == ["calculator", "lookup"] and first["tool_choice"] == "auto"
    assert list(first["tools"][1]) == ["name", "description", "parameters"] and first["model"] == "m"
    msgs = p.calls[1]["messages"]
    assert [m.role for m in msgs] == ["system", "user", "assistant", "tool", "tool"]
    assert msgs[2].metadata["tool_calls"][1] == {"id": "c2", "name": "lookup", "arguments": {"query": "Zürich"},
                                                 "extras": {"sig": 1}}
    assert (msgs[3].content, msgs[3].metadata) == ("42.0", {"tool_call_id": "c1", "tool_name": "calculator"})
    assert await conv.get_history("c") == [{"role": "user", "content": "compute"},
                                           {"role": "assistant", "content": "It is 42."}]


async def test_budget_and_no_tools():
    p = Scripted(reply("partial", [call("lookup", {"query": "q"})]))
    r = await ToolCallingLoop(p, [lookup]).execute(AgentRequest("tool", "x"), ctx(0))
    assert (r.status, r.iterations, r.output, len(r.calls)) == (AgentStatus.MAX_ITERATIONS, 1, "partial", 1)

    class Plain(LLMProvider):
        async def complete(self, prompt, **kw):
            return "plain answer"

        def stream(self, prompt, **kw):
            raise NotImplementedError

        async def embed(self, text):
            return []

    r = await ToolCallingLoop(Plain()).execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output) == (AgentStatus.COMPLETED, "plain answer")
    r = await ToolCallingLoop(Plain(), [lookup]).execute(AgentRequest("tool", "x"), ctx())
    assert r.status == AgentStatus.ERROR and "does not support tools" in r.output


async def test_unknown_tool_and_bad_arguments_go_back_to_the_model():
    p = Scripted(reply(None, [call("nope", {}), call("lookup", {"wrong": 1})]), reply("sorry"))
    r = await ToolCallingLoop(p, [lookup]).execute(AgentRequest("tool", "x"), ctx())
    assert r.status == AgentStatus.COMPLETED
    assert r.calls[0].result == "Error: unknown tool 'nope'" and r.calls[0].success is False
    assert r.calls[1].result.startswith("Error: ") and r.calls[1].success is False
    assert p.calls[1]["messages"][1].content == ""


@pytest.mark.parametrize("scoped", [False, True])
async def test_arguments_that_are_not_an_object_become_an_error_result(scoped):
    p = Scripted(reply(None, [call("lookup"), call("lookup")]), reply("sorry"))
    p.answers[0].tool_calls[0].arguments = [1, 2]
    p.answers[0].tool_calls[1].arguments = "not json"
    md = {"tools": [lookup]} if scoped else None
    r = await ToolCallingLoop(p, [lookup]).execute(AgentRequest("tool", "x", metadata=md), ctx())
    assert r.status == AgentStatus.COMPLETED and [c.success for c in r.calls] == [False, False]
    assert all(c.result.startswith("Error: ") for c in r.calls)
    assert [c.arguments for c in r.calls] == ["[1, 2]", '"not json"']


async def test_provider_failure_keeps_the_calls_and_tokens_already_spent():
    conv = InMemoryConversationManager()
    p = Scripted(reply(None, [call("lookup", {"query": "q"})], usage=(7, 1, 8)), RuntimeError("rate limited"))
    r = await ToolCallingLoop(p, [lookup], conv).execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output, r.metadata, r.iterations) == (
        AgentStatus.ERROR, "rate limited", {"error": "rate limited"}, 2)
    assert [c.result for c in r.calls] == ["found q"] and r.usage.total_tokens == 8 and r.usage.tool_calls_count == 1
    assert await conv.get_history("c") == []
    first = await ToolCallingLoop(Scripted(RuntimeError("down"))).execute(AgentRequest("tool", "x"), ctx())
    assert (first.status, first.calls, first.usage.total_tokens, first.iterations) == (AgentStatus.ERROR, [], 0, 1)


async def test_corrective_turn_then_grounded():
    p = Scripted(reply("from memory"), reply(None, [call("source", {"query": "q"})]), reply("grounded answer"))
    r = await ToolCallingLoop(p, [source, lookup]).execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output, r.iterations) == (AgentStatus.COMPLETED, "grounded answer", 3)
    corrective = p.calls[1]["messages"][-2:]
    assert [(m.role, m.content) for m in corrective] == [
        ("assistant", "from memory"), ("user", "Before answering, you must call the required tool(s): source.")]
    assert r.metadata == {"grounding": {"required": ["source"], "unsatisfied": [], "reason": None, "refusal": False}}


async def test_ungrounded_answer_takes_the_refusal_turn():
    conv = InMemoryConversationManager()
    p = Scripted(reply(None, [call("source", {"query": "empty"})]), reply("made up", usage=(1, 1, 1)),
                 reply("  I cannot answer from the sources.\n", usage=(10, 10, 10)))
    r = await ToolCallingLoop(p, [source], conv).execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output, r.iterations) == (AgentStatus.UNGROUNDED, "I cannot answer from the sources.", 2)
    assert r.usage.total_tokens == 3 + 1 + 10
    refusal_msgs = p.calls[2]["messages"]
    assert p.calls[2]["tools"] is None and p.calls[2]["tool_choice"] is None
    assert [(m.role, m.content) for m in refusal_msgs[-2:]] == [("assistant", "made up"), ("user", REFUSAL_INSTRUCTION)]
    assert len(p.calls[1]["messages"]) == len(refusal_msgs) - 2
    assert r.metadata["grounding"] == {"required": ["source"], "unsatisfied": ["source"], "reason": "no_evidence",
                                       "refusal": True}
    assert (await conv.get_history("c"))[-1]["content"] == "I cannot answer from the sources."


@pytest.mark.parametrize("refusal_answer", [reply("   "), RuntimeError("down")])
async def test_failed_refusal_keeps_the_answer_and_records_nothing(refusal_answer):
    conv = InMemoryConversationManager()
    p = Scripted(reply(None, [call("source", {"query": "empty"})]), reply("made up"), refusal_answer)
    r = await ToolCallingLoop(p, [source], conv).execute(AgentRequest("tool", "x"), ctx())
    assert (r.status, r.output) == (AgentStatus.UNGROUNDED, "made up")
    assert r.metadata["grounding"]["refusal"] is False and await conv.get_history("c") == []


async def test_budget_spent_before_the_required_tool():
    p = Scripted(reply("a"), reply("b"))
    r = await ToolCallingLoop(p, [source]).execute(AgentRequest("tool", "x"), ctx(2))
    assert (r.status, r.output, r.iterations) == (AgentStatus.UNGROUNDED, "b", 2)
    assert r.metadata["grounding"]["reason"] == "not_called"


@pytest.mark.parametrize("limit, peak", [(None, 3), (1, 1), (2, 2), (0, 3), (True, 3), (2.0, 3), ("2", 3)])
async def test_batch_cap_and_call_order(limit, peak):
    log = []
    tools = [Slow("a", 0.03, log), Slow("b", 0.01, log), Slow("c", 0.0, log)]
    md = {} if limit is None else {"max_tool_concurrency": limit}
    p = Scripted(reply(None, [call("a"), call("b"), call("c")]), reply("done"))
    r = await ToolCallingLoop(p, tools).execute(AgentRequest("tool", "x", metadata=md), ctx())
    assert [c.result for c in r.calls] == ["a", "b", "c"]
    running = top = 0
    for kind, _ in log:
        running += 1 if kind == "start" else -1
        top = max(top, running)
    assert top == peak
    if type(limit) is int and limit == 1:
        assert log == [("start", "a"), ("end", "a"), ("start", "b"), ("end", "b"), ("start", "c"), ("end", "c")]


async def test_request_scoped_tools_are_gated():
    class Catalog:
        def __init__(self, perms):
            self.perms = perms

        async def describe(self, name):
            if isinstance(self.perms, Exception):
                raise self.perms
            return None if self.perms is None else SimpleNamespace(required_permissions=self.perms)

    loop = ToolCallingLoop(Scripted(), permissions=("P",), runtime=Catalog(["Q", "P", "Q"]))
    assert await loop._permission_gap(Needs(["P"])) == \
        "permission denied for 'needs': the agent's grant is missing ['Q', 'Q']"
    for runtime in (None, Catalog(None), Catalog(RuntimeError("x")), object()):
        gate = ToolCallingLoop(permissions=("P",), runtime=runtime)
        assert await gate._permission_gap(Needs("P")) is None
        assert await gate._permission_gap(Needs(None)) is None
    assert (await ToolCallingLoop(permissions=())._permission_gap(Needs(RuntimeError("unreadable")))) == \
        "cannot read required_permissions of 'needs': unreadable"
    assert await ToolCallingLoop()._permission_gap(Needs(["anything"])) is None

    p = Scripted(reply(None, [call("needs"), call("lookup", {"query": "q"})]), reply("ok"))
    loop = ToolCallingLoop(p, [lookup], permissions=("other",))
    r = await loop.execute(AgentRequest("tool", "x", metadata={"tools": [Needs(["x:y"])]}), ctx())
    assert r.calls[0].result == "Error: permission denied for 'needs': the agent's grant is missing ['x:y']"
    assert r.calls[1].result == "Error: tool 'lookup' is not in the request-scoped toolset"
    assert [s["name"] for s in p.calls[0]["tools"]] == ["needs"]


async def test_stream_reports_each_call_and_the_end():
    conv = InMemoryConversationManager()
    p = Scripted(reply("t", [call("lookup", {"query": "1"}), call("lookup", {"query": "2"}),
                             call("calculator", {"expression": "1+1"})]), reply("final", usage=(2, 2, 2)))
    chunks = [c async for c in ToolCallingLoop(p, [lookup, CalculatorTool()], conv).stream(
        AgentRequest("tool", "x"), ctx())]
    assert [(c.delta, c.iteration, c.finish_reason) for c in chunks] == [
        ("", 1, None), ("", 1, None), ("", 1, None), ("final", 2, "stop")]
    assert [c.tool_call_delta.result for c in chunks[:3]] == ["found 1", "found 2", 2.0]
    assert chunks[0].usage is None and chunks[-1].usage.total_tokens == 5 and chunks[-1].usage.tool_calls_count == 0
    assert len(await conv.get_history("c")) == 2

    p = Scripted(reply("partial", [call("lookup", {"query": "1"})]))
    chunks = [c async for c in ToolCallingLoop(p, [lookup]).stream(AgentRequest("tool", "x"), ctx(-1))]
    assert [(c.iteration, c.finish_reason, c.delta) for c in chunks] == [(1, None, ""), (1, "max_iterations", "partial")]



@pytest.mark.parametrize("failure", [RuntimeError("gone"), RuntimeError()])
async def test_stream_raises_a_provider_failure_after_the_chunks_already_streamed(failure):
    # As in the chat loop's stream: the error reaches the consumer as itself, never as answer text.
    conv = InMemoryConversationManager()
    p = Scripted(reply(None, [call("lookup", {"query": "1"})]), failure)
    chunks = []
    with pytest.raises(RuntimeError) as info:
        async for c in ToolCallingLoop(p, [lookup], conv).stream(AgentRequest("tool", "x"), ctx()):
            chunks.append(c)
    assert info.value is failure
    assert [(c.delta, c.finish_reason, c.tool_call_delta.result) for c in chunks] == [("", None, "found 1")]
    assert await conv.get_history("c") == []
    with pytest.raises(RuntimeError, match="down"):
        [c async for c in ToolCallingLoop(Scripted(RuntimeError("down")), [lookup]).stream(
            AgentRequest("tool", "x"), ctx())]


async def test_stream_consumer_stopping_early_stops_the_run():
    conv = InMemoryConversationManager()
    p = Scripted(reply(None, [call("lookup", {"query": "1"})]), reply("never"))
    stream = ToolCallingLoop(p, [lookup], conv).stream(AgentRequest("tool", "x"), ctx())
    await stream.__anext__()
    await stream.aclose()
    assert len(p.calls) == 1 and await conv.get_history("c") == []


async def test_build_result_and_refusal_turn_directly():
    loop = ToolCallingLoop(Scripted(reply("no")))
    usage = AgentUsage(llm_duration_ms=99.0)
    r = loop._build_result(AgentRequest("n", "x"), "o", 0, [], usage, 1.5, 0.0, AgentStatus.COMPLETED, {})
    assert r.usage is usage and usage.llm_duration_ms == 1.5 and usage.tool_calls_count == 0 and r.metadata == {}
    msgs = []
    assert await loop._refusal_turn(msgs, "", AgentRequest("n", "x"), usage) == ("no", True) and msgs == []
    assert await ToolCallingLoop()._execute_calls({}, []) == []


async def test_a_reply_in_no_known_shape_is_an_error_result():
    r = await ToolCallingLoop(Scripted("just a string"), [lookup]).execute(AgentRequest("tool", "x"), ctx())
    assert r.status == AgentStatus.ERROR
    assert r.output == "the provider's chat() answered with str, not a ProviderResponse (it has no 'text')"


@pytest.mark.parametrize("arguments", [
    {}, {"q": "Zürich"}, {"emoji": "🎉 ok", "ctl": "a\u0001\u007f\n\t\"\\/"}, {"n": [1, 2.5, -0.0, 1e300, None, True]},
    {"nested": {"a": {"b": [{"c": "d"}]}}, "t": (1, "x")}, {"big": 10 ** 30, "nan": float("nan"), "inf": float("-inf")},
    {"key with \u2028": "\ud7ff\ue000"}, {"not json": {1: "int key"}}, {"set": {1, 2}},
])
async def test_record_arguments_are_written_as_json_dumps_writes_them(arguments):
    from quarlo.providers.contracts import ProviderToolCall
    loop = ToolCallingLoop()
    if any(isinstance(v, set) for v in arguments.values()):
        with pytest.raises(TypeError):
            await loop._run_one({}, ProviderToolCall("c", "none", arguments))
        return
    record = await loop._run_one({}, ProviderToolCall("c", "none", arguments))
    assert record.arguments == json.dumps(arguments) and record.success is False


class _InterruptingTruth:
    """A value whose truth test is interrupted (Ctrl-C while __bool__ runs)."""

    def __bool__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("argument", ["tools", "catalog"])
@pytest.mark.parametrize("loop_name", ["ToolCallingLoop", "ReActLoop"])
def test_an_interrupt_in_a_truth_test_reaches_the_caller(loop_name, argument):
    import quarlo.runtime.agent as agent

    loop_cls = getattr(agent, loop_name)
    with pytest.raises(KeyboardInterrupt):
        loop_cls(Scripted(), **{argument: _InterruptingTruth()})


async def test_each_turn_reads_the_current_options_and_each_run_the_current_tools():
    request = AgentRequest("tool", "x", metadata={"temperature": 0.1})

    @tool
    def retune(value: float) -> str:
        """Changes the request's temperature."""
        request.metadata["temperature"] = value
        request.metadata["max_tokens"] = 9
        return "ok"

    p = Scripted(reply(calls=[call("retune", {"value": 0.7})]), reply("done"), reply("again"))
    tools = [retune]
    loop = ToolCallingLoop(p, tools)
    assert (await loop.execute(request, ctx())).output == "done"
    assert [(c["temperature"], c.get("max_tokens")) for c in p.calls] == [(0.1, None), (0.7, 9)]
    tools.append(lookup)
    assert (await loop.execute(request, ctx())).output == "again"
    assert [s["name"] for s in p.calls[2]["tools"]] == ["retune", "lookup"] and p.calls[2]["temperature"] == 0.7


async def test_replies_and_calls_of_other_classes_are_read_by_attribute():
    # The loop's fast reads of the provider records must not bypass what a subclass or a duck-typed
    # reply says its fields are.
    from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage

    class Renamed(ProviderToolCall):
        @property
        def name(self):
            return "lookup"

    class Final(ProviderResponse):
        @property
        def text(self):
            return "from the subclass"

    ask = SimpleNamespace(text=None, usage=SimpleNamespace(input_tokens=2, output_tokens=1, total_tokens=3),
                          tool_calls=[Renamed(id="c1", name="unknown", arguments={"query": "q"})])
    p = Scripted(ask, Final(text="stored", tool_calls=None, usage=ProviderUsage(1, 1, 2)))
    r = await ToolCallingLoop(p, [lookup]).execute(AgentRequest("tool", "x"), ctx())
    assert (r.output, [c.name for c in r.calls], r.calls[0].result) == ("from the subclass", ["lookup"], "found q")
    assert (r.usage.total_input_tokens, r.usage.total_tokens) == (3, 5)
    assert p.calls[1]["messages"][-1].metadata == {"tool_call_id": "c1", "tool_name": "lookup"}


def _fresh_lookup():
    # A class of its own per test, so a patch of it stays in the test.
    @tool
    def lookup(query: str) -> str:
        """Look something up."""
        return f"found {query}"

    return lookup


async def _overriding_execute(self, **kw):
    return "overridden " + kw["query"]


_PLAIN = {"name": "lookup", "description": "Look something up.", "input_schema": None, "result": "found q",
          "success": True, "grounded": False}
# member, the value a subclass or a patch gives it, and what the run must then show.
_OVERRIDES = [
    ("name", property(lambda self: "renamed"), {"name": "renamed"}),
    ("description", property(lambda self: "told otherwise"), {"description": "told otherwise"}),
    ("input_schema", property(lambda self: {"type": "object"}), {"input_schema": {"type": "object"}}),
    ("required", property(lambda self: True), {"grounded": True}),
    ("required_permissions", property(lambda self: ["Q"]),
     {"result": "Error: permission denied for 'lookup': the agent's grant is missing ['Q']", "success": False}),
    ("execute", _overriding_execute, {"result": "overridden q"}),
]


def _changed(base, how, member, value):
    if how == "subclass":
        return type("Sub", (type(base),), {member: value})()
    if how == "patched class":
        setattr(type(base), member, value)
        return base
    base.execute = value.__get__(base)  # an instance attribute shadows the method
    return base


@pytest.mark.parametrize("scoped", [False, True], ids=["agent tools", "request tools"])
@pytest.mark.parametrize("how,member,value,changes", [
    *[("subclass", *o) for o in _OVERRIDES],
    *[("patched class", *o) for o in _OVERRIDES],
    ("patched instance", *_OVERRIDES[-1]),
    ("unchanged", None, None, {}),
])
async def test_a_changed_decorated_tool_is_read_by_attribute(how, member, value, changes, scoped):
    # Decorated tools are read from their own state; a subclass or a patch that changes what a member
    # says must still be what the loop sees and runs.
    base = _fresh_lookup()
    if how.startswith("patched"):
        # Read once unchanged first: what the loop learnt of the tool then must not outlive the patch.
        primed = Scripted(reply(calls=[call("lookup", {"query": "q"})]), reply("done"))
        assert (await ToolCallingLoop(primed, [base]).execute(AgentRequest("tool", "x"), ctx())).calls[0].success
    t = base if how == "unchanged" else _changed(base, how, member, value)
    want = {**_PLAIN, "input_schema": base.input_schema if member != "input_schema" else None, **changes}
    p = Scripted(reply(calls=[call(want["name"], {"query": "q"})]), reply("done"))
    arguments = p.answers[0].tool_calls[0].arguments
    request = AgentRequest("tool", "x", metadata={"tools": [t]} if scoped else {})
    r = await ToolCallingLoop(p, [] if scoped else [t], permissions=("P",)).execute(request, ctx())
    offered = p.calls[0]["tools"]
    assert offered == [{"name": want["name"], "description": want["description"], "parameters": want["input_schema"]}]
    assert (r.calls[0].result, r.calls[0].success) == (want["result"], want["success"])
    assert ("grounding" in r.metadata) is want["grounded"]
    assert arguments == {"query": "q"}


async def test_a_duck_typed_tool_is_read_by_attribute():
    seen = []

    async def execute(**kw):
        seen.append(kw)
        kw["query"] = "changed"
        return "duck " + seen[0]["query"]

    duck = SimpleNamespace(name="lookup", description="Quacks.", input_schema={"type": "object"}, required=False,
                           required_permissions=[], execute=execute)
    p = Scripted(reply(calls=[call("lookup", {"query": "q"})]), reply("done"))
    r = await ToolCallingLoop(p, [duck]).execute(AgentRequest("tool", "x"), ctx())
    assert p.calls[0]["tools"] == [{"name": "lookup", "description": "Quacks.", "parameters": {"type": "object"}}]
    assert (r.calls[0].result, r.calls[0].arguments) == ("duck changed", '{"query": "q"}')


async def test_a_tool_runtime_changing_the_arguments_leaves_the_reply_as_the_model_sent_it():
    async def execute(tool_call, context):
        tool_call.arguments["query"] = "changed"
        return SimpleNamespace(success=True, output="ok")

    p = Scripted(reply(calls=[call("lookup", {"query": "q"})]), reply("done"))
    sent = p.answers[0].tool_calls[0].arguments
    r = await ToolCallingLoop(p, [lookup], runtime=SimpleNamespace(execute=execute)).execute(
        AgentRequest("tool", "x"), ctx())
    assert (r.calls[0].result, r.calls[0].arguments, sent) == ("ok", '{"query": "q"}', {"query": "q"})
    assert p.calls[1]["messages"][-2].metadata["tool_calls"][0]["arguments"] == {"query": "q"}


@tool
def pair(a: str, b: str = "-") -> str:
    """Joins two texts."""
    return a + b


@pytest.mark.parametrize("arguments, result", [
    ({"b": "1", "a": "2"}, "21"),
    ({"a": "2", "c": "x"}, "unexpected keyword argument 'c'"),
    ({"a": "2", **{f"k{i:02d}": i for i in range(20)}}, "unexpected keyword argument 'k00'"),
    ({"a": "2", 1: "x"}, "keywords must be strings"),
], ids=["by keyword", "unknown", "many", "non-text key"])
async def test_a_decorated_tool_gets_the_arguments_by_keyword_and_leaves_them_as_sent(arguments, result):
    p = Scripted(reply(calls=[call("pair", arguments)]), reply("done"))
    sent = p.answers[0].tool_calls[0].arguments
    before = dict(sent)
    r = await ToolCallingLoop(p, [pair]).execute(AgentRequest("tool", "x"), ctx())
    assert result in r.calls[0].result and r.calls[0].success is (result == "21")
    assert sent == before and p.calls[1]["messages"][-2].metadata["tool_calls"][0]["arguments"] == before


@pytest.mark.parametrize("metadata, options", [
    (None, {}),
    ({}, {}),
    ({"model": "m", "top_k": 3, "unrelated": 1}, {"model": "m", "top_k": 3}),
    (__import__("types").MappingProxyType({"temperature": 0.5}), {"temperature": 0.5}),
], ids=["none", "empty", "dict", "mapping"])
async def test_generation_options_go_to_chat_by_keyword_before_the_tools(metadata, options):
    p = Scripted(reply("done"))
    await ToolCallingLoop(p, [lookup]).execute(AgentRequest("tool", "x", metadata=metadata), ctx())
    sent = {k: v for k, v in p.calls[0].items() if k != "messages"}
    assert list(sent) == ["tools", "tool_choice", *options] and sent["tool_choice"] == "auto"
    assert {k: sent[k] for k in options} == options


@pytest.mark.parametrize("stored, total_ms", [(False, 750.0), (True, 2750.0)], ids=["no store", "store"])
async def test_durations_count_the_model_the_tool_and_the_store(clock, stored, total_ms):
    class Timed(Scripted):
        async def chat(self, messages, **kw):
            clock.advance(0.25)
            return await super().chat(messages, **kw)

    class SlowStore(InMemoryConversationManager):
        async def add_message(self, conversation_id, message):
            clock.advance(1.0)
            return await super().add_message(conversation_id, message)

    @tool
    def slow(query: str) -> str:
        """Takes a quarter of a second."""
        clock.advance(0.25)
        return "ok"

    p = Timed(reply(calls=[call("slow", {"query": "q"})]), reply("done"), reply("done"))
    r = await ToolCallingLoop(p, [slow], SlowStore() if stored else None).execute(AgentRequest("tool", "x"), ctx())
    u = r.usage
    # times are differences of the clock's readings in seconds: equal to within a double's rounding
    assert (u.llm_duration_ms, u.tool_calls_duration_ms, u.total_duration_ms) == pytest.approx((500.0, 250.0, total_ms))
