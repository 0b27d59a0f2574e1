"""What the rows files of the subclass walk share (tests/test_subclass_walk*.py); no test is here.

The walk over one row (`walk`, every form of tests/support/subclass_walk.py; `check`, its verdict),
the walk's documents and memories, and the runtimes a row drives a user's object under: the knowledge
runtime over in-process stores, an agent over the loopback chat model (the `chat_model` fixture, which
a rows file imports by name) with its two tools, the memory runtime over a backend, and a workflow with
a node of every kind over the services each kind needs.
"""
import datetime as dt
import json

import pytest

from subclass_walk import FORMS, verdict
from subclass_walk import walk as walk_forms
from vendor_chat_model import VendorChatModel, letters

from quarlo.core.types import ToolCall
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import PipelineRegistry
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.model.contracts import ModelCapability, ModelInfo
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition,
    NodeDefinition,
    NodeOutput,
    WorkflowDefinition,
    WorkflowRequest,
)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.nodes import AgentNode, HumanApprovalNode, KnowledgeNode, MemoryNode, ModelNode, ToolNode
from quarlo.runtime.workflow.nodes.decision import DecisionNode
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.tools import ToolProviderRegistry, ToolRuntime, tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.providers import RegistryProvider
from quarlo.tools.registry import ToolRegistry


# ---- what the rows share -------------------------------------------------------------------------


class Embedder:
    async def embed(self, text):
        return letters(text)

    async def batch(self, texts):
        return [letters(t) for t in texts]


class GraphModel:
    """An LLM that names the entities of a fixed list found in its prompt: as extracted entities and
    relations, as a community report, as a partial answer scored by their number, or merged."""

    NAMES = ("Apt", "Debian", "Toy Story", "mirror")

    async def complete(self, prompt, **options):
        found = [n for n in self.NAMES if n.lower() in prompt.lower()]
        if "Partial answers:" in prompt:
            return "merged: " + prompt.rsplit("Partial answers:", 1)[1].strip()
        if "Community report:" in prompt:
            report = prompt.rsplit("Community report:", 1)[1]
            return json.dumps({"answer": "from " + report.strip(), "score": 10 * len(found)})
        if "Child reports:" in prompt or "Entities:" in prompt:
            return json.dumps({"title": "About " + ", ".join(found), "summary": f"{len(found)} names",
                               "rank": len(found)})
        relations = [{"source": a, "target": b, "type": "near"} for a, b in zip(found, found[1:])]
        return json.dumps({"entities": [{"name": n, "type": "THING"} for n in found], "relations": relations})


DOCS = [
    {"id": "d1", "content": "Apt keeps package lists on a mirror.\n\nRun apt update first, then Debian upgrades."},
    {"id": "d2", "content": "Debian releases are named after Toy Story characters. Apt is the package tool."},
    {"id": "d3", "content": "A mirror close to you makes Apt fast. Toy Story names every Debian release."},
]


async def walk(make, builtin, methods, drive, **options):
    """Every form of the walk over one row (tests/support/subclass_walk.py)."""
    return await walk_forms(make, builtin, methods, drive, forms=FORMS, **options)


check = verdict


def row_classes(rows):
    """The built-in classes a table of rows walks."""
    return [v for row in rows for v in row.values if isinstance(v, type)]


# ---- the knowledge runtime over the walk's documents, and a cross-encoder model ------------------


def knowledge_stores(registry_cls=StorageRegistry, **given):
    stores = {"metadata": InMemoryMetadataStore(), "content": InMemoryContentStore(),
              "vector": InMemoryVectorStore(), "binary": InMemoryBinaryStore()}
    stores.update(given)
    registry = registry_cls()
    for name, store in stores.items():
        registry.register(name, store)
    return registry


async def ingest_and_search(runtime, tenant="t1", strategies=("keyword", "semantic", "hybrid")):
    seen = []
    result = await runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s", chunk_size=60,
                                                         chunk_overlap=0, tenant=tenant))
    seen.append((result.status, result.chunks_created, result.error))
    for strategy in strategies:
        for query in ("apt package mirror", "Debian release names"):
            found = await runtime.search(query, strategy=strategy, max_results=4, tenant=tenant)
            seen.append((strategy, [(c.id, round(c.score, 9)) for c in found]))
    sources = runtime.list_sources(tenant=tenant)
    seen.append(sorted((s.id, s.chunk_count, str(s.state)) for s in sources))
    return seen


class CrossModel:
    """A cross-encoder model: the score of a pair is the query's letters found in the passage."""

    def predict(self, pairs):
        return [float(sum(passage.lower().count(c) for c in set(query.lower()) if c.isalpha())) for query, passage in pairs]


# ---- an agent over a loopback chat model, and its tools ------------------------------------------

@pytest.fixture
def chat_model(loopback_server):
    return loopback_server(VendorChatModel).url("/v1")


@tool
def multiply(a: float, b: float) -> float:
    """The product of a and b."""
    return a * b


@tool
def add(a: float, b: float) -> float:
    """The sum of a and b."""
    return a + b


async def agent_turns(provider, tools=(multiply, add), middleware=None):
    runtime = AgentRuntime(provider=provider, tools=list(tools), middleware=middleware)
    seen = []
    for loop in ("tool", "chat", "react"):
        result = await runtime.execute(AgentRequest(loop, "What are 6*7 and 0.5+0.25?", conversation_id="u1"))
        seen.append((loop, str(result.status), result.output, [(c.name, c.result, c.success) for c in result.calls]))
    chunks = [c.delta async for c in runtime.stream(AgentRequest("chat", "Thanks!", conversation_id="u2"))]
    seen.append(chunks)
    return seen


def chat_provider(url):
    return OpenAICompatibleProvider("sk-test", model="m", base_url=url)


def gemini_at(cls, url):
    """A Gemini adapter whose endpoint is the loopback model (the adapter's endpoint is a class setting)."""
    return type(f"Local{cls.__name__}", (cls,), {"BASE_URL": url})("AIza-test")


async def drive_tool(tool_obj, url):
    return await agent_turns(chat_provider(url), tools=[tool_obj, add])


TOOL = ["execute"]
TOOL_ATTRIBUTES = ("name", "description", "input_schema", "output_schema", "annotations", "required",
                   "required_permissions")


TOOL_PROVIDER = ["has_tool", "describe", "list_tools", "execute", "health_check"]


# ---- the memory runtime over the walk's memories -------------------------------------------------

MEMORIES = ["quarterly budget review with the client", "budget for the travel and hiring plan",
            "design review of the release, mail ann@example.com", "weekly meeting about the roadmap"]


def memory(id, content, tenant="t1", user="u1"):
    when = dt.datetime(2026, 5, 1, 9, 0)
    return MemoryRecord(id=id, content=content, memory_type=MemoryType.FACT, tenant=tenant, version=1, metadata={},
                        created_at=when, updated_at=when, user_id=user)


def memory_runtime(backend, strategy, pii=None, read=None, graph=None):
    """The runtime an application composes over a backend (and a read repository, a PII detector, a graph)."""
    read = read or MemoryReadRepository(backend)
    graph = graph if graph is not None else MemoryGraph()
    registry = PipelineRegistry()
    store = StorePipeline(MemoryWriteRepository(backend), IntelligenceEngine(), pii=pii, graph=graph,
                          read_repo=MemoryReadRepository(backend))
    search = SearchPipeline(read, planner=MemoryRulePlanner(), strategy=strategy, graph=graph)
    for pipeline in (store, search):
        registry.register(pipeline.name, pipeline)
    return MemoryRuntime(registry, read)


async def store_and_search(runtime, context=None):
    context = context or TenantContext("t1", user_id="u1")
    seen = []
    for i, text in enumerate(MEMORIES):
        stored = await runtime.store(memory(f"m{i}", text), context)
        seen.append((stored.success, stored.error))
    for text in ("budget review", "release"):
        found = await runtime.search(MemorySearchQuery(text=text), context)
        seen.append((found.success, found.error, found.success and [r.id for r in found.data.items]))
    seen.append([(r.id, r.content) for r in [await runtime.get(f"m{i}", "t1") for i in range(len(MEMORIES))] if r])
    return seen


# ---- a workflow with a node of every kind, over the services each kind needs ---------------------


class Step:
    """A node executor of the test's own: each node's output names it."""

    node_type = "step"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"v": node.name})


class Services:
    """The collaborators of every node kind, fresh for one run: an agent, model and provider over the
    loopback chat model, a tool runtime with the calculator, a memory and a knowledge runtime, and the
    engine and registry the map and sub-workflow nodes run on."""

    def __init__(self, url, engine=None, routers=None):
        provider = chat_provider(url)
        tools = ToolRegistry()
        tools.register("calculator", CalculatorTool)
        tool_providers = ToolProviderRegistry()
        tool_providers.register(RegistryProvider(tools))
        models = ModelRuntime()
        models._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                     provider_model_id="m"))
        self.engine = engine if engine is not None else WorkflowEngine(edge_routers=routers)
        self.registry = InMemoryWorkflowRegistry()
        self.arguments = {
            AgentNode: {"agents": AgentRuntime(provider=provider)},
            ToolNode: {"tools": ToolRuntime(tool_providers)},
            MemoryNode: {"memory": memory_runtime(InMemoryBackend(), KeywordStrategy())},
            KnowledgeNode: {"knowledge": KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder())},
            ModelNode: {"provider": provider, "models": models},
            DecisionNode: {}, HumanApprovalNode: {},
            MapNode: {"engine": self.engine},
            SubworkflowNode: {"engine": self.engine, "registry": self.registry},
        }

    def executor(self, cls):
        return cls(**self.arguments[cls])


def steady(value):
    """An output without what differs from run to run (latencies, the ids a store makes)."""
    if isinstance(value, dict):
        return {k: steady(v) for k, v in value.items() if k not in ("latency_ms", "id")}
    if isinstance(value, list):
        return [steady(v) for v in value]
    return value


# One node of every kind in a chain, through each kind of edge; the last one waits for an approval.
SERVICE_NODES = [
    NodeDefinition("a", "step"),
    NodeDefinition("agent", "agent", {"input": "$input.q"}),
    NodeDefinition("tool", "tool", {"tool": "calculator", "arguments": {"expression": "6*7"}}),
    NodeDefinition("remember", "memory", {"operation": "store", "content": "$input.q", "tenant": "t1"}),
    NodeDefinition("recall", "memory", {"operation": "search", "query": "apt", "tenant": "t1"}),
    NodeDefinition("ingest", "knowledge", {"operation": "ingest", "documents": DOCS, "source_id": "s"}),
    NodeDefinition("search", "knowledge", {"operation": "search", "query": "apt mirror", "max_results": 2}),
    NodeDefinition("model", "model", {"prompt": "$input.q"}),
    NodeDefinition("decide", "decision", {"condition": "x > 2"}),
    NodeDefinition("map", "map", {"over": "$input.items", "body": {"node_type": "step"}}),
    NodeDefinition("sub", "subworkflow", {"workflow": "child"}),
    NodeDefinition("approve", "human_approval", {}),
    NodeDefinition("recover", "step"),
]
SERVICE_EDGES = ([EdgeDefinition("a", "agent"), EdgeDefinition("agent", "tool", "condition", "status == 'completed'"),
                  EdgeDefinition("tool", "recover", "failure")]
                 + [EdgeDefinition(x.name, y.name) for x, y in zip(SERVICE_NODES[2:-1], SERVICE_NODES[3:-1])])
NODE_KINDS = [AgentNode, ToolNode, MemoryNode, KnowledgeNode, ModelNode, DecisionNode, HumanApprovalNode, MapNode,
              SubworkflowNode]


async def service_run(services, engine, walked=None):
    """Runs the chain on `engine` (its executors registered, `walked` last, over its kind's built-in one)."""
    for executor in [Step()] + [services.executor(kind) for kind in NODE_KINDS] + [walked] * (walked is not None):
        engine.register_executor(executor)
    runtime = WorkflowRuntime(registry=services.registry, engine=engine)
    await runtime.register_workflow(WorkflowDefinition("child", "1.0", "", [NodeDefinition("c", "step")], []))
    await runtime.register_workflow(WorkflowDefinition("wf", "1.0", "", SERVICE_NODES, SERVICE_EDGES))
    result = await runtime.execute(WorkflowRequest("wf", input={"q": "apt mirror", "x": 3, "items": [1, 2]},
                                                   metadata={"workflow_id": "run-1"}))
    return (str(result.status), steady(result.output), result.nodes_executed, result.nodes_succeeded,
            result.error and result.error.message)


class PerRun(list):
    """What `make` built for each run, for the drive of that run (the walk calls one right after the other)."""

    def make(self, build):
        def made(cls):
            obj, services = build(cls)
            self.append(services)
            return obj

        return made


def model_runtime(cls):
    runtime = cls()
    runtime._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                  provider_model_id="m"))
    return runtime


# ---- a search and scraping backend over the walk's documents -------------------------------------


class WebBackend:
    """A search and scraping backend: the walk's documents as pages."""

    async def search(self, query, max_results, filters=None):
        words = set(query.lower().split())
        pages = [{"text": d["content"], "url": f"https://docs/{d['id']}", "title": d["id"],
                  "score": len(words & set(d["content"].lower().split()))} for d in DOCS]
        return sorted((p for p in pages if p["score"]), key=lambda p: -p["score"])[:max_results]

    async def scrape(self, *, url):
        doc = next((d for d in DOCS if url.endswith(d["id"])), None)
        return doc and {"content": doc["content"], "title": doc["id"], "url": url}


# ---- what the rows open, and a tool provider under the tool runtime ------------------------------


class Opened(list):
    """What each run opened (stores, sessions, clients), closed at the end of the test."""

    def make(self, build):
        def made(cls):
            self.append(build(cls))
            return self[-1]

        return made

    async def close(self):
        for thing in self:
            if hasattr(thing, "close"):
                await thing.close()


async def drive_provider_tool(provider, name, arguments):
    """Calls the provider's tool `name` once with each of `arguments` through a tool runtime, then
    lists and describes through it: what each call gave, the names listed and the one described."""
    registry = ToolProviderRegistry()
    registry.register(provider)
    runtime = ToolRuntime(registry)
    seen = []
    for args in arguments:
        result = await runtime.execute(ToolCall("c", name, args), None)
        seen.append((result.success, result.output, result.provider, result.error_code))
    return seen + [[d.name for d in await runtime.list_tools()], (await runtime.describe(name)).name]
