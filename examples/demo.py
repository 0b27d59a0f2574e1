"""The engine's road: one `Engine` built from a configuration file answers requests through `run`. Its
capability is an agent that uses tools: the built-in calculator, the `list_directory` tool of the MCP
filesystem server (from npm), the knowledge base and long-term memory. Knowledge (in-memory stores, documents
ingested at start) and memory (SQLite on a real file) are built by the engine's container from the
configuration. Every request names its tenant; memory and knowledge act in that tenant only. Run with
`make demo`.

With no model configured, the model's replies are scripted here (and the output says so); the engine, the
tools, the MCP server, the agent loop, memory and knowledge are real. To use a real model, name a provider
and its key in the environment:

    QUARLO_DEMO_PROVIDER   openai, anthropic, gemini, openrouter or ollama
    QUARLO_DEMO_API_KEY    the provider's API key (not needed for ollama)
    QUARLO_DEMO_MODEL      optional: the model name (the provider's default otherwise)
    QUARLO_DEMO_BASE_URL   optional: the server's base URL (openai, openrouter and ollama)
"""
import asyncio
import datetime
import os
import pathlib
import re
import shutil
import tempfile
import uuid
from typing import Any

from quarlo import Engine
from quarlo.capabilities import CapabilityDescriptor, ImplementationEntry
from quarlo.embedding.base import EmbeddingProvider
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.record import MemoryRecord
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.runtime.agent import AgentRequest, AgentRuntime, InMemoryConversationManager
from quarlo.runtime.knowledge import KnowledgeIngestRequest
from quarlo.tools import tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.mcp import MCPSession, MCPTool, MCPToolProvider, StdioTransport

ROOT = pathlib.Path(__file__).resolve().parent.parent
MCP_FILESYSTEM = (ROOT / "tests" / "mcp" / "servers" / "node_modules" / "@modelcontextprotocol" / "server-filesystem"
                  / "dist" / "index.js")

CONFIG = """\
app_name: quarlo-demo
logging:
  level: WARNING
memory:
  backend: sqlite
  url: {memory_file}
  options:
    strategy: keyword
knowledge:
  options:
    incremental: true
"""

# Documents the knowledge base ingests at start, for tenant "acme" only (copied into one folder, which the
# MCP filesystem server is confined to).
DOCUMENTS = [(ROOT / "README.md", "quarlo-README.md"),
             (pathlib.Path("/usr/share/doc/ca-certificates/README.Debian"), "ca-certificates.txt"),
             (pathlib.Path("/usr/share/doc/debconf/README.Debian"), "debconf.txt")]

INSTRUCTIONS = ("Use the tools. Answer from search_documents and recall only, citing the bracketed source; "
                "keep what the user asks you to remember with remember. The documents folder is {docs}.")


class LetterEmbedder:
    """A small deterministic embedder (letter frequencies), so the demo needs no embedding service."""

    async def embed(self, text):
        lowered = text.lower()
        counts = [float(lowered.count(c)) for c in "abcdefghijklmnopqrstuvwxyz"]
        norm = sum(c * c for c in counts) ** 0.5 or 1.0
        return [c / norm for c in counts]

    async def batch(self, texts):
        return [await self.embed(t) for t in texts]


class ScriptedModel(LLMProvider):
    """Stands in for a tool-calling chat model: picks tools by the words of the question, then answers with
    what they returned."""

    RULES = [
        (r"remember that (.+)", lambda m, q: ("remember", {"note": m.group(1).rstrip(".")})),
        (r"(\d+ *[-+*/] *\d+(?: *[-+*/] *\d+)*)", lambda m, q: ("calculator", {"expression": m.group(1)})),
        (r"which documents", lambda m, q: ("list_directory", {"path": "{docs}"})),
        (r"certificate authority",
         lambda m, q: ("search_documents", {"query": "dpkg-reconfigure ca-certificates trust"})),
        (r"deploy window", lambda m, q: ("recall", {"query": "deploy window"})),
    ]

    def __init__(self, docs):
        self.docs = str(docs)

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        last = max(i for i, m in enumerate(messages) if m.role == "user")
        question, results = messages[last].content, [m.content for m in messages[last + 1:] if m.role == "tool"]
        usage = ProviderUsage(input_tokens=sum(len(m.content or "") for m in messages) // 4, output_tokens=20,
                              total_tokens=sum(len(m.content or "") for m in messages) // 4 + 20)
        if not results:
            calls: list[ProviderToolCall] = []
            for pattern, make in self.RULES:
                found = re.search(pattern, question, re.IGNORECASE)
                if found:
                    name, arguments = make(found, question)
                    arguments = {k: v.replace("{docs}", self.docs) for k, v in arguments.items()}
                    calls.append(ProviderToolCall(id=f"call-{len(calls) + 1}", name=name, arguments=arguments))
                    if name == "remember":
                        break  # the note itself may name what other tools would look up
            if calls:
                return ProviderResponse(text="Let me use my tools.", tool_calls=calls, usage=usage)
        lines = [" ".join(str(r).split())[:400] for r in results]
        return ProviderResponse(text=" / ".join(lines) or "I have nothing to go on.", tool_calls=None, usage=usage)

    async def complete(self, prompt, **kw):
        return "scripted"

    def stream(self, prompt, **kw):
        async def pieces():
            yield "scripted"
        return pieces()

    async def embed(self, text):
        return []


def tenant_tools(knowledge, memory, tenant, user):
    """The knowledge and memory tools of one request: they act in the request's tenant only."""

    @tool
    async def search_documents(query: str) -> str:
        """Searches the ingested documents; each hit starts with its source in brackets."""
        chunks = await knowledge.search(query, strategy="keyword", max_results=2, tenant=tenant)
        return "\n".join(f"[{c.metadata.get('title') or c.source_title}] {' '.join(c.content.split())[:200]}"
                         for c in chunks) or "no documents match"

    @tool
    async def remember(note: str) -> str:
        """Keeps a note in long-term memory."""
        now = datetime.datetime.now(datetime.timezone.utc)
        record = MemoryRecord(id=uuid.uuid4().hex, content=note, memory_type=MemoryType.FACT, tenant=tenant,
                              version=1, metadata={}, created_at=now, updated_at=now, user_id=user)
        stored = await memory.store(record, TenantContext(tenant, user_id=user))
        return "remembered" if stored.success else f"not remembered: {stored.error}"

    @tool
    async def recall(query: str) -> str:
        """Searches long-term memory."""
        found = await memory.search(MemorySearchQuery(text=query), TenantContext(tenant, user_id=user))
        if not found.success:
            return f"memory refused: {found.error}"
        return "\n".join(r.content for r in found.data.items) or "nothing remembered about that"

    return [search_documents, remember, recall]


def agent_capability(engine, provider, tools, docs):
    """The engine's "chat" capability: an agent over the request's tenant. The request data is a dict with
    "tenant", "user" and "input"."""
    instructions = INSTRUCTIONS.format(docs=docs)
    knowledge = engine.container.knowledge_runtime()
    memory = engine.container.memory.runtime()
    conversations = InMemoryConversationManager()

    async def chat(context):
        data = context._request.data
        # The tenant is handed on as the request carries it: memory refuses an operation without one, and
        # knowledge takes None as its default namespace.
        tenant, user = data.get("tenant"), data.get("user")
        agent = AgentRuntime(provider=provider, conversation=conversations,
                             tools=[*tools, *tenant_tools(knowledge, memory, tenant, user)])
        result = await agent.execute(AgentRequest(name="tool", input=data["input"], conversation_id=f"{tenant}/{user}",
                                                  user_id=user, metadata={"instructions": instructions}))
        return {"answer": result.output, "calls": [(c.name, c.arguments, c.success) for c in result.calls],
                "tokens": result.usage.total_tokens}

    engine.capabilities.register(CapabilityDescriptor("chat", "1.0.0", "language_model", "demo", "agent"),
                                 [ImplementationEntry("agent", "demo", chat)])


async def ingest_documents(engine, docs):
    knowledge = engine.container.knowledge_runtime()
    specs = []
    for path, name in DOCUMENTS:
        if path.is_file():
            shutil.copy(path, docs / name)
            specs.append({"path": str(docs / name), "title": name})
    result = await knowledge.ingest(KnowledgeIngestRequest(documents=specs, source_id="docs", source_title="docs",
                                                           chunk_strategy="recursive", chunk_size=400, tenant="acme"))
    return (f"ingested {len(specs)} documents for tenant acme into {result.chunks_created} chunks "
            f"({result.latency_ms:.1f} ms): {', '.join(s['title'] for s in specs)}")


async def mcp_tools(docs):
    """The filesystem server's list_directory tool, confined to the documents folder; None without node."""
    node = shutil.which("node")
    if node is None or not MCP_FILESYSTEM.is_file():
        print("(the MCP filesystem server is not installed: run scripts/setup; continuing without it)")
        return None, []
    session = MCPSession(StdioTransport([node, str(MCP_FILESYSTEM), str(docs)]))
    try:
        await session.initialize()
        provider = MCPToolProvider(session, name="files", prefix="")
        await provider.refresh()
        descriptor = await provider.describe("list_directory")
    except BaseException:
        await session.close()
        raise
    return session, [MCPTool(session, descriptor, "list_directory")]


def configured_provider():
    name = os.environ.get("QUARLO_DEMO_PROVIDER", "").strip().lower()
    if not name:
        return None
    from quarlo.providers.factory import create

    options: dict[str, Any] = {}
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


QUESTIONS = [
    ("acme", "alice", "What is 17 * 23 + 4, and which documents are in the docs folder?"),
    ("acme", "alice", "Please remember that our deploy window is Tuesday 14:00 UTC."),
    ("acme", "alice", "How do I make Debian trust a new certificate authority, and when is our deploy window?"),
    ("globex", "gus", "How do I make Debian trust a new certificate authority, and when is our deploy window?"),
    (None, "nobody", "How do I make Debian trust a new certificate authority, and when is our deploy window?"),
]


class Road:
    """The engine of the demo over one working folder: its configuration file, the memory database and the
    documents folder live there."""

    def __init__(self, work, provider):
        self.work = pathlib.Path(work)
        self.docs = self.work / "docs"
        self.docs.mkdir(exist_ok=True)
        config_path = self.work / "quarlo.yaml"
        config_path.write_text(CONFIG.format(memory_file=self.work / "memory.db"))
        self.engine = Engine(config_path=str(config_path))
        # The container's knowledge runtime takes the embedder registered as the EmbeddingProvider service.
        self.engine.container.register(EmbeddingProvider, LetterEmbedder)
        self.provider = provider
        self.session = None

    async def __aenter__(self):
        self.session, extra = await mcp_tools(self.docs)
        try:
            await self.engine.start()
            agent_capability(self.engine, self.provider, [CalculatorTool(), *extra], self.docs)
        except BaseException:
            await self.close_session()
            raise
        return self

    async def __aexit__(self, *exc_info):
        try:
            await self.engine.stop()
        finally:
            await self.close_session()

    async def close_session(self):
        if self.session is not None:
            await self.session.close()
            self.session = None

    async def ask(self, tenant, user, question):
        return await self.engine.run({"tenant": tenant, "user": user, "input": question})


async def main(workdir=None, provider=None, out=print):
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(workdir or scratch)
        if provider is None:
            configured = configured_provider()
            if configured is None:
                provider = ScriptedModel(work / "docs")
                out("No model is configured (set QUARLO_DEMO_PROVIDER and QUARLO_DEMO_API_KEY to use one): the "
                    "model's replies\nbelow are scripted by this example; the engine, tools, MCP server, memory and "
                    "knowledge are real.\n")
            else:
                name, provider = configured
                out(f"Using the {name} provider.\n")
        answers = []
        async with Road(work, provider) as road:
            engine = road.engine
            backend = type(engine.container.memory.backend()).__name__
            out(f"engine {engine.config.app_name!r} running; memory: {backend} on {work / 'memory.db'}; "
                "knowledge: in-memory stores")
            out(await ingest_documents(engine, road.docs))
            for tenant, user, question in QUESTIONS:
                out(f"\n[{tenant}/{user}] {question}")
                response = await road.ask(tenant, user, question)
                answers.append(response)
                if response.data is None:
                    out(f"  failed: {response.metadata['error']['message']}")
                    continue
                for name, arguments, ok in response.data["calls"]:
                    out(f"  tool {name}({arguments}) {'ok' if ok else 'failed'}")
                out(f"  agent: {response.data['answer']}")
                out(f"  ({response.data['tokens']} tokens, {response.metadata['latency_ms']:.1f} ms)")
        return answers


if __name__ == "__main__":
    asyncio.run(main())
