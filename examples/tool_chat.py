"""A tool-calling chat, end to end: the model asks for a tool, quarlo runs it, the model answers.

Against any OpenAI-compatible server (OpenAI, OpenRouter, a local Ollama or llama.cpp server):

    OPENAI_API_KEY=sk-... python3 examples/tool_chat.py "What is 17.5 plus 24.25?"
    QUARLO_BASE_URL=http://localhost:11434/v1 QUARLO_MODEL=llama3.1 python3 examples/tool_chat.py

With neither variable set it runs offline against a scripted stand-in model (an LLMProvider written
in Python), which is what `make demo` shows.
"""
import asyncio
import json
import os
import sys
from typing import Any

from quarlo.core.types import Message
from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.tools import tool


@tool
async def add(a: float, b: float) -> float:
    """Adds two numbers."""
    return a + b


@tool
async def multiply(a: float, b: float) -> float:
    """Multiplies two numbers."""
    return a * b


TOOLS = {t.name: t for t in (add, multiply)}


def tool_specs() -> list[dict[str, Any]]:
    """The tools as the provider's `tools=` argument takes them: name, description, JSON schema."""
    return [{"name": t.name, "description": t.description, "parameters": t.input_schema} for t in TOOLS.values()]


async def ask(provider: LLMProvider, question: str, max_rounds: int = 5) -> str:
    messages = [Message(role="system", content="Use the tools for arithmetic."), Message(role="user", content=question)]
    for _ in range(max_rounds):
        response = await provider.chat(messages, tools=tool_specs())
        if not response.tool_calls:
            return response.text or ""
        messages.append(Message(role="assistant", content=response.text or "",
                                metadata={"tool_calls": response.tool_calls}))
        for call in response.tool_calls:
            result = await TOOLS[call.name].execute(**call.arguments)
            print(f"  tool {call.name}({json.dumps(call.arguments)}) -> {result}")
            messages.append(Message(role="tool", content=json.dumps(result), metadata={"tool_call_id": call.id}))
    raise RuntimeError(f"no answer after {max_rounds} rounds")


class ScriptedModel(LLMProvider):
    """A stand-in model for running offline: asks for `add` on the two numbers in the question, then
    answers with the tool's result."""

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs):
        last = messages[-1]
        if last.role == "tool":
            return ProviderResponse(f"The sum is {last.content}.", None, ProviderUsage(20, 8, 28))
        numbers = [float(w) for w in last.content.replace("?", " ").split() if w.replace(".", "", 1).isdigit()]
        call = ProviderToolCall("call_1", "add", {"a": numbers[0], "b": numbers[1]})
        return ProviderResponse(None, [call], ProviderUsage(15, 10, 25), finish_reason="tool_calls")

    async def complete(self, prompt: str, **kwargs: Any) -> str:
        return (await self.chat([Message(role="user", content=prompt)])).text or ""

    async def stream(self, prompt: str, **kwargs: Any):
        yield await self.complete(prompt)

    async def embed(self, text: str) -> list[float]:
        return [0.0]


def make_provider() -> LLMProvider:
    base_url = os.environ.get("QUARLO_BASE_URL")
    api_key = os.environ.get("OPENAI_API_KEY")
    if base_url or api_key:
        return OpenAICompatibleProvider(api_key or "", model=os.environ.get("QUARLO_MODEL", "gpt-4o-mini"),
                                        base_url=base_url)
    print("(no OPENAI_API_KEY or QUARLO_BASE_URL: a scripted stand-in model answers)")
    return ScriptedModel()


async def main() -> None:
    question = " ".join(sys.argv[1:]) or "What is 17.5 plus 24.25?"
    print("user:", question)
    print("assistant:", await ask(make_provider(), question))


if __name__ == "__main__":
    asyncio.run(main())
