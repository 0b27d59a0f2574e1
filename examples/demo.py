"""A tool-calling agent: the calculator and a decorated function, driven by a chat model; then an agent that
answers from documents it has just ingested into a knowledge runtime, citing its sources. Run with `make demo`.

With no model configured, the model's replies are scripted here (and the output says so). To use a real
model, name a provider and its key in the environment:

    QUARLO_DEMO_PROVIDER   openai, anthropic, gemini, openrouter or ollama
    QUARLO_DEMO_API_KEY    the provider's API key (not needed for ollama)
    QUARLO_DEMO_MODEL      optional: the model name (the provider's default otherwise)
    QUARLO_DEMO_BASE_URL   optional: the server's base URL (openai, openrouter and ollama)
"""
import asyncio
import os
import pathlib

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.runtime.agent import AgentObservability, AgentRequest, AgentRuntime
from quarlo.runtime.knowledge import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
    KnowledgeIngestRequest,
    KnowledgeRuntime,
    StorageRegistry,
)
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


class LetterEmbedder:
    """A small deterministic embedder (letter frequencies), so the demo needs no embedding service."""

    async def embed(self, text):
        lowered = text.lower()
        counts = [float(lowered.count(c)) for c in "abcdefghijklmnopqrstuvwxyz"]
        norm = sum(c * c for c in counts) ** 0.5 or 1.0
        return [c / norm for c in counts]

    async def batch(self, texts):
        return [await self.embed(t) for t in texts]


QUESTION = "How do I make Debian trust a new certificate authority?"
DOCUMENTS = [
    pathlib.Path(__file__).resolve().parent.parent / "README.md",
    pathlib.Path("/usr/share/doc/ca-certificates/README.Debian"),
    pathlib.Path("/usr/share/doc/coreutils/README.Debian"),
    pathlib.Path("/usr/share/doc/debconf/README.Debian"),
]


class ScriptedReader(ScriptedModel):
    """Stands in for a chat model that searches the documents first, then answers from what it found."""

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        self.turn += 1
        usage = ProviderUsage(input_tokens=60 * self.turn, output_tokens=30, total_tokens=60 * self.turn + 30)
        if self.turn == 1:
            call = ProviderToolCall(id="call-1", name="search_documents",
                                    arguments={"query": "trust certificate authority update-ca-certificates"})
            return ProviderResponse(text="Let me look that up.", tool_calls=[call], usage=usage)
        found = next(m.content for m in messages if m.role == "tool")
        lines = [line for line in found.splitlines() if "ca-certificates" in line]
        cited = lines[0].split("]")[0] + "]" if lines else "the documents"
        return ProviderResponse(
            text=f"Reconfigure the ca-certificates package (dpkg-reconfigure ca-certificates) and run "
                 f"update-ca-certificates, which refreshes /etc/ssl/certs {cited}.",
            tool_calls=None, usage=usage)


async def knowledge_demo(provider) -> None:
    # The storage registry starts empty: register the stores the knowledge base should use.
    storage = StorageRegistry()
    for concern, store in [("metadata", InMemoryMetadataStore()), ("content", InMemoryContentStore()),
                           ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        storage.register(concern, store)
    knowledge = KnowledgeRuntime(storage_registry=storage, embedder=LetterEmbedder())
    # Files the loaders know by their extension are given by path; README.Debian has none, so its text is
    # given inline.
    specs = [{"path": str(p), "title": p.name} if p.name != "README.Debian" else
             {"content": p.read_text(encoding="utf-8", errors="replace"), "title": p.parent.name}
             for p in DOCUMENTS if p.is_file()]
    result = await knowledge.ingest(KnowledgeIngestRequest(documents=specs, source_id="docs",
                                                           source_title="README and Debian notes",
                                                           chunk_strategy="recursive", chunk_size=400))
    print(f"\ningested {len(specs)} documents into {result.chunks_created} chunks "
          f"({result.latency_ms:.1f} ms): {', '.join(s['title'] for s in specs)}")

    @tool
    async def search_documents(query: str) -> str:
        """Searches the ingested documents; each hit starts with its citation in brackets."""
        chunks = await knowledge.search(query, max_results=3)
        return "\n".join(f"[{c.source_title}] {' '.join(c.content.split())[:300]}"
                         for c in chunks)

    runtime = AgentRuntime(provider=provider, tools=[search_documents])
    request = AgentRequest(name="tool", input=QUESTION, conversation_id="docs",
                           metadata={"instructions": "Answer from search_documents only; cite the bracketed "
                                                     "source of each fact."})
    print("user:", request.input)
    answer = await runtime.execute(request)
    for call in answer.calls:
        print(f"  tool {call.name}({call.arguments}) ->")
        for line in str(call.result).splitlines():
            print("    " + line[:110])
    print("agent:", answer.output)
    print("retrieval log:", knowledge.observability.get_stats())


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

    await knowledge_demo(ScriptedReader() if configured is None else provider)


if __name__ == "__main__":
    asyncio.run(main())
