import json
import re

import pytest

from agent_scripted import Scripted, reply
from quarlo.runtime.agent import AgentContext, AgentRequest, AgentStatus, InMemoryConversationManager, ReActLoop
from quarlo.runtime.agent.loops import react as R
from quarlo.tools import tool
from quarlo.tools.builtin import CalculatorTool

P = ReActLoop()

FINAL = [
    ("Final Answer: 42", "42"),
    ("Final Answer:\n42", "42"),
    ("Thought: done\nFinal Answer: It is 42.\nObservation: fake", "It is 42."),
    ("Final Answer: Action: calculator", ""),
    ("Final Answer: first\nFinal Answer: second", "first"),
    ("Final Answer: keep\nAction Input: {\"a\": 1}", "keep\nAction Input: {\"a\": 1}"),
    ("   Final Answer:   indented  ", "indented"),
    ("Final Answer: Die Antwort ist „zweiundvierzig“ — 四十二 🎉", "Die Antwort ist „zweiundvierzig“ — 四十二 🎉"),
    ("Final Answer: a\u00a0\u3000", "a"),
    ("Thought: ok\r\nFinal Answer: crlf\r\n", "crlf"),
    ("final answer: 42", None),
    ("My Final Answer: 42", None),
    ("**Final Answer:** 42", None),
    ("The answer is 42.", None),
]


@pytest.mark.parametrize("reply, expected", FINAL)
def test_final_answer_table(reply, expected):
    assert P._parse_final_answer(reply) == expected


ACTIONS = [
    ("Action: search", ("search", "")),
    ("Thought: I should look it up\nAction: web.search-v2 now please\nAction Input: {\"q\": \"x\"}",
     ("web.search-v2", "{\"q\": \"x\"}")),
    ("Action: рассчитать\nAction Input: {\"выражение\": \"2+2\"}", ("рассчитать", "{\"выражение\": \"2+2\"}")),
    ("Action: 天気\nAction Input: 東京", ("天気", "東京")),
    ("Action Input: {\"a\": 1}\nAction: late", ("late", "{\"a\": 1}")),
    ("Action: calc\nAction Input:\n{\"expression\": \"1+1\"}", ("calc", "{\"expression\": \"1+1\"}")),
    ("Action: calc\nAction Input: Observation: made up", ("calc", "")),
    ("Action: calc\nAction Input:", ("calc", "")),
    ("Action: a\nAction Input: {\"x\": 1}\nThought: more\nAction: b\nAction Input: {\"y\": 2}", ("a", "{\"x\": 1}")),
    ("Action: calc\r\nAction Input: {\"e\": 1}\r\n", ("calc", "{\"e\": 1}")),
    ("Action:", None),
    ("Action:   \nAction Input: x", None),
    ("Please take Action: calc", None),
    ("Action: (calc)", None),
]


@pytest.mark.parametrize("reply, expected", ACTIONS)
def test_action_table(reply, expected):
    assert P._parse_action(reply) == expected


@pytest.mark.parametrize("reply, expected", [
    ("Final Answer: x\nAction: calc", False),
    ("Action: calc\nFinal Answer: x", True),
    ("Action: calc", True),
    ("Final Answer: x", False),
    ("nothing", False),
])
def test_order_of_action_and_final(reply, expected):
    assert ReActLoop._action_precedes_final(reply) is expected


def test_patterns_agree_with_python_re_and_truncate():
    assert R._ACTION_INPUT_RE.flags & re.DOTALL
    for reply, _ in FINAL + ACTIONS:
        for name in ("_ACTION_RE", "_FINAL_RE", "_ANY_MARKER_RE", "_FABRICATION_MARKER_RE", "_ACTION_INPUT_RE"):
            pattern = getattr(R, name)
            m = pattern.search(reply)
            assert R._truncate_before(reply, pattern) == (reply if m is None else reply[:m.start()])
    assert R._truncate_before("a\nObservation: b", re.compile("b$")) == "a\nObservation: "


def test_system_prompt():
    @tool
    def lookup(q: str) -> str:
        """Look up."""
        return q

    lines = ReActLoop(tools=[lookup, CalculatorTool()])._system_prompt("Be nice\nand brief").split("\n")
    assert lines[:6] == ["You are an agent that can use tools to answer the user.", "Be nice", "and brief",
                         "Available tools:", "- lookup: Look up.", "- calculator: " + CalculatorTool().description]
    assert lines[6:] == ["To call a tool, respond with:", "Thought: <your reasoning>", "Action: <tool name>",
                         "Action Input: <JSON object of arguments>",
                         "You will then receive an Observation with the tool result.",
                         "When you know the answer, respond with:", "Final Answer: <your answer>"]
    assert ReActLoop(tools=[])._system_prompt("odd \ud800 text").split("\n")[1] == "odd \ud800 text"
    bare = P._system_prompt().split("\n")
    assert bare[1] == "To call a tool, respond with:" and "Available tools:" not in bare


@pytest.mark.parametrize("arguments, expected", [
    ("", {}),
    ("{\"a\": \"é\"}", {"a": "é"}),
    ("\"text\"", {"input": "text"}),
    ("[1, 2]", {"input": [1, 2]}),
    ("null", {"input": None}),
    ("7", {"input": 7}),
    ("{\"a\": 1} trailing", {"input": "{\"a\": 1} trailing"}),
    ("```json\n{\"a\": 1}\n```", {"input": "```json\n{\"a\": 1}\n```"}),
])
async def test_argument_decoding(arguments, expected):
    seen = {}

    class Capture:
        async def execute(self, tool_call, context):
            seen.update(tool_call.arguments)
            from types import SimpleNamespace
            return SimpleNamespace(success=True, output="ok", error_code=None, error_message=None)

    records = []
    loop = ReActLoop(runtime=Capture(), catalog=True)
    assert await loop._run_tool({}, "anything", arguments, records) == "ok"
    assert seen == expected and records[0].arguments == arguments and records[0].success is True


async def test_a_run_with_a_fabricated_observation():
    conv = InMemoryConversationManager()
    p = Scripted("Thought: multiply\nAction: calculator\nAction Input: {\"expression\": \"6*7\"}\n"
                 "Observation: 41\nFinal Answer: 41",
                 "Thought: I know now.\nFinal Answer: Das Ergebnis ist 42.")
    r = await ReActLoop(p, [CalculatorTool()], conv).execute(
        AgentRequest("react", "Was ist 6*7?", metadata={"instructions": "Antworte auf Deutsch."}), AgentContext("c"))
    assert (r.status, r.output, r.iterations, r.type) == (AgentStatus.COMPLETED, "Das Ergebnis ist 42.", 2, "react")
    assert [(c.name, c.arguments, c.result, c.success) for c in r.calls] == [
        ("calculator", "{\"expression\": \"6*7\"}", 42.0, True)]
    first, second = p.calls[0]["messages"], p.calls[1]["messages"]
    assert first[0].role == "system" and "Antworte auf Deutsch." in first[0].content
    assert [(m.role, m.content) for m in second[len(first):]] == [
        ("assistant", "Thought: multiply\nAction: calculator\nAction Input: {\"expression\": \"6*7\"}"),
        ("user", "Observation: 42.0")]
    assert r.usage.tool_calls_count == 1 and r.usage.llm_duration_ms > 0
    assert await conv.get_history("c") == [{"role": "user", "content": "Was ist 6*7?"},
                                           {"role": "assistant", "content": "Das Ergebnis ist 42."}]


@pytest.mark.parametrize("replies, status, output, calls", [
    (["  just text  \n"], AgentStatus.COMPLETED, "just text", 0),
    (["Final Answer:"], AgentStatus.COMPLETED, "", 0),
    (["Final Answer: done\nAction: calculator"], AgentStatus.COMPLETED, "done", 0),
    (["Action: missing_tool\nAction Input: {}", "Final Answer: gave up"], AgentStatus.COMPLETED, "gave up", 1),
    (["Observation: x\nAction: calculator\nAction Input: {\"expression\": \"1\"}", "Final Answer: 1"],
     AgentStatus.COMPLETED, "1", 1),
])
async def test_reply_outcomes(replies, status, output, calls):
    p = Scripted(*replies)
    r = await ReActLoop(p, [CalculatorTool()]).execute(AgentRequest("react", "q"), AgentContext("c"))
    assert (r.status, r.output, len(r.calls)) == (status, output, calls)
    if replies[0].startswith("Observation"):
        assert p.calls[1]["messages"][-2].content == "Action: calculator\nAction Input: {\"expression\": \"1\"}"
    if "missing_tool" in replies[0]:
        assert r.calls[0].success is False and p.calls[1]["messages"][-1].content == \
            "Observation: Error: unknown tool 'missing_tool'"


async def test_limits_errors_and_stream():
    p = Scripted("Action: calculator\nAction Input: {\"expression\": \"1\"}\n")
    r = await ReActLoop(p, [CalculatorTool()]).execute(AgentRequest("react", "q"), AgentContext("c", max_iterations=0))
    assert (r.status, r.iterations, len(r.calls), r.output) == (
        AgentStatus.MAX_ITERATIONS, 1, 1, "Action: calculator\nAction Input: {\"expression\": \"1\"}")
    p = Scripted("Action: calculator\nAction Input: {\"expression\": \"1\"}", "Action: calculator", RuntimeError("late"))
    conv = InMemoryConversationManager()
    r = await ReActLoop(p, [CalculatorTool()], conv).execute(AgentRequest("react", "q"), AgentContext("c"))
    assert (r.status, r.output, r.metadata, r.iterations) == (AgentStatus.ERROR, "late", {"error": "late"}, 3)
    assert [c.name for c in r.calls] == ["calculator", "calculator"] and r.usage.tool_calls_count == 2
    assert await conv.get_history("c") == []
    r = await ReActLoop().execute(AgentRequest("react", "q"), AgentContext("c"))
    assert r.output == "No LLM provider configured for ReActLoop"
    for replies, finish in [(["Final Answer: ok"], "stop"), ([RuntimeError("x")], "error"),
                            (["Action: calculator"], "max_iterations")]:
        chunks = [c async for c in ReActLoop(Scripted(*replies), [CalculatorTool()]).stream(
            AgentRequest("react", "q"), AgentContext("c", max_iterations=1))]
        assert len(chunks) == 1 and chunks[0].finish_reason == finish


async def test_tokens_are_summed_over_the_providers_chat_responses():
    action = reply("Action: calculator\nAction Input: {\"expression\": \"1\"}", usage=(3, 4, 7))
    p = Scripted(action, reply("Final Answer: 1", usage=(1, 1, 2)))
    r = await ReActLoop(p, [CalculatorTool()]).execute(AgentRequest("react", "q"), AgentContext("c"))
    assert (r.status, r.output, p.calls[0]["tools"]) == (AgentStatus.COMPLETED, "1", None)
    assert (r.usage.total_input_tokens, r.usage.total_output_tokens, r.usage.total_tokens) == (4, 5, 9)
    # A provider that fails later keeps the tokens already spent in the error result, beside its calls.
    failed = await ReActLoop(Scripted(action, RuntimeError("down")), [CalculatorTool()]).execute(
        AgentRequest("react", "q"), AgentContext("c"))
    assert (failed.status, failed.usage.total_tokens, len(failed.calls)) == (AgentStatus.ERROR, 7, 1)
    chunks = [c async for c in ReActLoop(Scripted(reply("Final Answer: ok", usage=(2, 2, 4)))).stream(
        AgentRequest("react", "q"), AgentContext("c"))]
    assert chunks[0].usage.total_tokens == 4


async def test_stream_honours_an_overridden_execute():
    from quarlo.runtime.agent import AgentResult, AgentUsage

    class Custom(ReActLoop):
        async def execute(self, request, context):
            return AgentResult("custom", request.name, "react", 3, [], AgentUsage(), 0.0, AgentStatus.COMPLETED, {})

    chunks = [c async for c in Custom().stream(AgentRequest("react", "q"), AgentContext("c"))]
    assert (chunks[0].delta, chunks[0].iteration, chunks[0].finish_reason) == ("custom", 3, "stop")


async def test_duplicate_tool_names_run_the_later_one():
    @tool(name="t")
    def first() -> str:
        """First."""
        return "first"

    @tool(name="t")
    def second() -> str:
        """Second."""
        return "second"

    r = await ReActLoop(Scripted("Action: t", "Final Answer: x"), [first, second]).execute(
        AgentRequest("react", "q"), AgentContext("c"))
    assert r.calls[0].result == "second"


async def test_a_reply_that_is_not_text_is_an_error_result():
    r = await ReActLoop(Scripted({"answer": 42})).execute(AgentRequest("react", "q"), AgentContext("c"))
    assert (r.status, r.output) == (
        AgentStatus.ERROR, "the provider's chat() answered with dict, not a ProviderResponse (it has no 'text')")


async def test_a_lone_surrogate_from_the_wire_runs_through_the_agent_runtime():
    from quarlo.runtime.agent import AgentRuntime

    seen = []

    @tool
    def echo(text: str) -> str:
        """Echoes its text."""
        seen.append(text)
        return "got " + text

    first = json.loads('"Thought: \\ud800\\nAction: echo\\nAction Input: {\\"text\\": \\"a\\\\ud800\\"}"')
    assert "\ud800" in first
    p = Scripted(first, "Final Answer: done \udfff")
    r = await AgentRuntime(provider=p, tools=[echo]).execute(AgentRequest("react", "go \ud800"))
    assert (r.status, r.output) == (AgentStatus.COMPLETED, "done \udfff")
    assert seen == ["a\ud800"] and r.calls[0].arguments == '{"text": "a\\ud800"}'
    assert p.calls[1]["messages"][-1].content == "Observation: got a\ud800"
    # A provider that cannot take such text fails the run as data: the loop's error result.
    failing = Scripted(UnicodeEncodeError("utf-8", "\ud800", 0, 1, "surrogates not allowed"))
    r = await AgentRuntime(provider=failing).execute(AgentRequest("react", "go \ud800"))
    assert r.status == AgentStatus.ERROR and "surrogates not allowed" in r.output
