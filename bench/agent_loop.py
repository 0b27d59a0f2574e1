"""One agent turn with one tool call, quarlo's tool-calling loop against the same loop in plain Python.

The model is a scripted provider that answers at once (first a reply asking for one tool call, then the
final answer) and the tool is a decorated function; both sides use the very same provider and tool, so
the difference is the loop itself. The peer is a plain-Python async function doing the same work: build
the messages (its own slotted dataclass, as a plain-Python program would write it), call chat, record
the assistant's tool calls, run the tool with its keyword arguments, write the call's JSON arguments and
latency into a record, send the tool message back, sum the usage and build the result. The former peer,
which built quarlo's own Message, is still timed and printed for one release. Rounds alternate between
the contenders, the order flipping every round; each figure is the best round, in microseconds per
run. The loop's own overhead is its time minus the time of the two chat calls and the tool call made
alone (the "floor"); the overhead ratio to compare is the median of the rounds' own ratios. The same
tool behind a subclass that changes nothing is timed too: the loop reads that one by attribute, so the
two quarlo figures show what the direct read of decorator-made tools saves.
"""
import asyncio
import dataclasses
import json
import statistics
import time

from quarlo.core.types import Message
from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.runtime.agent import AgentContext, AgentRequest, AgentStatus, ToolCallingLoop
from quarlo.tools import tool

ROUNDS = 15
N = 4000

USAGE = ProviderUsage(10, 5, 15)
ASK = ProviderResponse(text=None, tool_calls=[ProviderToolCall(id="c1", name="add", arguments={"a": 2, "b": 3})],
                       usage=USAGE)
DONE = ProviderResponse(text="5", tool_calls=None, usage=USAGE)


class Instant(LLMProvider):
    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        return DONE if messages[-1].role == "tool" else ASK

    async def complete(self, prompt, **kw):
        return ""

    def stream(self, prompt, **kw):
        raise NotImplementedError

    async def embed(self, text):
        return []


@tool
async def add(a: int, b: int) -> int:
    """Adds two numbers."""
    return a + b


PROVIDER = Instant()

# The same tool behind a subclass that changes nothing: the loop reads it through its attributes and
# calls its Python execute, as it does for any tool that is not exactly one the decorator made.
ADD_BY_ATTRIBUTE = type("AddByAttribute", (type(add),), {})()


@dataclasses.dataclass(slots=True)
class PyMessage:
    """The peer's own chat message."""

    role: str
    content: str
    metadata: dict = dataclasses.field(default_factory=dict)


async def python_loop(request, context, provider=PROVIDER, tools=(add,), Message=PyMessage):
    start = time.monotonic()
    by_name = {t.name: t for t in tools}
    schemas = [{"name": t.name, "description": t.description, "parameters": t.input_schema} for t in tools]
    messages = [Message(role="user", content=request.input)]
    records, usage, llm_ms = [], {"input": 0, "output": 0, "total": 0}, 0.0
    for iteration in range(1, max(1, context.max_iterations) + 1):
        t0 = time.monotonic()
        response = await provider.chat(messages, tools=schemas or None, tool_choice="auto")
        llm_ms += (time.monotonic() - t0) * 1000
        usage["input"] += response.usage.input_tokens
        usage["output"] += response.usage.output_tokens
        usage["total"] += response.usage.total_tokens
        if not response.tool_calls:
            return {"output": response.text or "", "iterations": iteration, "calls": records, "usage": usage,
                    "llm_ms": llm_ms, "total_ms": (time.monotonic() - start) * 1000, "status": "completed"}
        messages.append(Message(role="assistant", content=response.text or "", metadata={"tool_calls": [
            {"id": c.id, "name": c.name, "arguments": c.arguments, "extras": c.extras} for c in response.tool_calls]}))
        for c in response.tool_calls:
            t1 = time.monotonic()
            try:
                result, ok = await by_name[c.name].execute(**dict(c.arguments)), True
            except Exception as e:  # noqa: BLE001 - a failed call goes back to the model as text
                result, ok = f"Error: {e}", False
            records.append({"name": c.name, "arguments": json.dumps(c.arguments), "result": result, "success": ok,
                            "latency_ms": (time.monotonic() - t1) * 1000})
            messages.append(Message(role="tool", content=result if isinstance(result, str) else json.dumps(result),
                                    metadata={"tool_call_id": c.id, "tool_name": c.name}))
    return {"status": "max_iterations"}


async def floor():
    msgs = [Message(role="user", content="x")]
    tool_msgs = [Message(role="tool", content="5")]
    await PROVIDER.chat(msgs, tools=None, tool_choice="auto")
    await add.execute(a=2, b=3)
    await PROVIDER.chat(tool_msgs, tools=None, tool_choice="auto")


async def timed(make):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await make()
    return (time.perf_counter_ns() - t0) / N / 1000


async def main():
    loop = ToolCallingLoop(PROVIDER, [add])
    request = AgentRequest("tool", "2+3?")
    context = AgentContext("bench")
    result = await loop.execute(request, context)
    assert result.status == AgentStatus.COMPLETED and result.output == "5" and result.calls[0].result == 5
    peer = await python_loop(request, context)
    assert peer["output"] == "5" and peer["calls"][0]["result"] == 5
    assert [c["result"] for c in peer["calls"]] == [c.result for c in result.calls]
    assert peer["iterations"] == result.iterations and peer["usage"]["total"] == result.usage.total_tokens
    by_attribute = ToolCallingLoop(PROVIDER, [ADD_BY_ATTRIBUTE])
    slow = await by_attribute.execute(request, context)
    assert (slow.output, [c.result for c in slow.calls]) == (result.output, [c.result for c in result.calls])
    ours, theirs, old, base, attr = [], [], [], [], []
    contenders = [(ours, lambda: loop.execute(request, context)), (theirs, lambda: python_loop(request, context)),
                  (old, lambda: python_loop(request, context, Message=Message)), (base, floor),
                  (attr, lambda: by_attribute.execute(request, context))]
    for round_no in range(ROUNDS):
        # The order flips every round, so neither side always runs on a warmer (or a busier) machine.
        for times, make in (contenders if round_no % 2 == 0 else contenders[::-1]):
            times.append(await timed(make))
    o, p, q, f, a = min(ours), min(theirs), min(old), min(base), min(attr)
    print("agent turn with one tool call (scripted provider answering at once), us per run, best of", ROUNDS)
    print(f"  quarlo ToolCallingLoop.execute: {o:8.2f} us")
    print(f"  plain-Python loop (peer):       {p:8.2f} us")
    print(f"  former peer (quarlo's Message): {q:8.2f} us  (ratio quarlo / former peer {o / q:.2f}x)")
    print(f"  quarlo, tool read by attribute: {a:8.2f} us  (overhead ratio {(a - f) / max(p - f, 1e-9):.2f}x)")
    print(f"  provider + tool calls alone:    {f:8.2f} us")
    print(f"  loop overhead: quarlo {o - f:.2f} us, Python {p - f:.2f} us (goal: quarlo at most 25 us)")
    print(f"  ratio quarlo / Python: {o / p:.2f}x total, {(o - f) / max(p - f, 1e-9):.2f}x overhead (goal: at most 0.5x)")
    # Each round's contenders ran side by side, so a round's own ratio is the one a busy machine skews
    # least; the median of them is the figure to compare.
    def overhead_ratio(times):
        return statistics.median((t - b) / max(q - b, 1e-9) for t, q, b in zip(times, theirs, base))
    print(f"  median per-round overhead ratio: quarlo {overhead_ratio(ours):.2f}x, "
          f"tool read by attribute {overhead_ratio(attr):.2f}x")


if __name__ == "__main__":
    asyncio.run(main())
