"""A tool-calling agent: the calculator and a decorated function, driven by a chat model. Run with `make demo`.

With no model configured, the model's replies are scripted here (and the output says so). To use a real
model, name a provider and its key in the environment:

    QUARLO_DEMO_PROVIDER   openai, anthropic, gemini, openrouter or ollama
    QUARLO_DEMO_API_KEY    the provider's API key (not needed for ollama)
    QUARLO_DEMO_MODEL      optional: the model name (the provider's default otherwise)
    QUARLO_DEMO_BASE_URL   optional: the server's base URL (openai, openrouter and ollama)
"""
import asyncio
import os

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.runtime.agent import AgentObservability, AgentRequest, AgentRuntime
from quarlo.tools import tool
from quarlo.tools.builtin import CalculatorTool

CITY_TIMES = {"zurich": "14:05", "tokyo": "22:05", "são paulo": "10:05", "new york": "08:05"}


@tool
def local_time(city: str) -> str:
    """The local time in a city (a small built-in table)."""
    found = CITY_TIMES.get(city.strip().lower())
    return f"It is {found} in {city}." if found else f"No time known for {city}."


class ScriptedModel(LLMProvider):
    """Stands in for a chat model: answers from a script, the way a tool-calling model would."""

    def __init__(self):
        self.turn = 0

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        self.turn += 1
        usage = ProviderUsage(input_tokens=40 * self.turn, output_tokens=12, total_tokens=40 * self.turn + 12)
        if self.turn == 1:
            calls = [ProviderToolCall(id="call-1", name="calculator", arguments={"expression": "17 * 23 + 4"}),
                     ProviderToolCall(id="call-2", name="local_time", arguments={"city": "Zurich"})]
            return ProviderResponse(text="I will compute that and look up the time.", tool_calls=calls, usage=usage)
        results = [m.content for m in messages if m.role == "tool"]
        return ProviderResponse(text=f"17 * 23 + 4 = {results[0]}. {results[1]}", tool_calls=None, usage=usage)

    async def complete(self, prompt, **kw):
        return "scripted"

    def stream(self, prompt, **kw):
        async def pieces():
            for piece in ("Glad ", "to ", "help!"):
                yield piece
        return pieces()

    async def embed(self, text):
        return []


def configured_provider():
    name = os.environ.get("QUARLO_DEMO_PROVIDER", "").strip().lower()
    if not name:
        return None
    from quarlo.providers.factory import create

    options = {}
    if name != "ollama":
        options["api_key"] = os.environ.get("QUARLO_DEMO_API_KEY", "")
    if os.environ.get("QUARLO_DEMO_MODEL"):
        options["model"] = os.environ["QUARLO_DEMO_MODEL"]
    if os.environ.get("QUARLO_DEMO_BASE_URL"):
        options["base_url"] = os.environ["QUARLO_DEMO_BASE_URL"]
    try:
        return name, create(name, **options)
    except Exception as e:  # noqa: BLE001 - say what went wrong and what is accepted
        raise SystemExit(f"QUARLO_DEMO_PROVIDER={name!r} cannot be used ({e}); "
                         "use openai, anthropic, gemini, openrouter or ollama") from None


async def main() -> None:
    configured = configured_provider()
    if configured is None:
        provider = ScriptedModel()
        print("No model is configured (set QUARLO_DEMO_PROVIDER and QUARLO_DEMO_API_KEY to use one):")
        print("the model's replies below are scripted by this example; the tools and the agent loop are real.\n")
    else:
        name, provider = configured
        print(f"Using the {name} provider.\n")

    runtime = AgentRuntime(provider=provider, tools=[CalculatorTool(), local_time])
    log = AgentObservability()
    request = AgentRequest(name="tool", input="What is 17 * 23 + 4, and what time is it in Zurich?",
                           conversation_id="demo", metadata={"instructions": "Use the tools; answer briefly."})
    print("user:", request.input)
    result = await runtime.execute(request)
    log.record_execution(result)
    for call in result.calls:
        status = "ok" if call.success else "failed"
        print(f"  tool {call.name}({call.arguments}) -> {call.result!r} [{status}, {call.latency_ms:.2f} ms]")
    print("agent:", result.output)
    print(f"status {result.status.value}, {result.iterations} model turns, {result.usage.total_tokens} tokens, "
          f"{result.usage.total_duration_ms:.2f} ms")

    print("\nuser: Thanks! (streamed through the chat loop, which sees the stored conversation)")
    print("agent: ", end="")
    async for chunk in runtime.stream(AgentRequest(name="chat", input="Thanks!", conversation_id="demo")):
        print(chunk.delta, end="", flush=True)
    print()
    print("\nrun log:", log.get_stats(), log.executions[0])


if __name__ == "__main__":
    asyncio.run(main())
