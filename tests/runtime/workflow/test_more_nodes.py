"""The memory, knowledge and model node kinds: memory on SQLite through the real memory runtime,
models through the model runtime and a scripted provider, and the knowledge runtime (not built yet)
through a recording stand-in of its facade."""
import pathlib
import sys

import pytest

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import PipelineRegistry, PipelineResult
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.quota import QuotaEnforcer
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory import MemoryRuntime
from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowContext
from quarlo.runtime.workflow.nodes import KnowledgeNode, MemoryNode, ModelNode

_agent_tests = pathlib.Path(__file__).resolve().parents[1] / "agent"
if str(_agent_tests) not in sys.path:
    sys.path.insert(0, str(_agent_tests))

from agent_scripted import Scripted  # noqa: E402


def ctx(tenant=None, **input):
    return WorkflowContext("run", "wf", input, tenant_id=tenant)


# ---- memory ----

@pytest.fixture
def memory(tmp_path):
    backend = SQLiteBackend(tmp_path / "memory.db")
    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
    registry = PipelineRegistry()
    store = StorePipeline(write, IntelligenceEngine(), quota_enforcer=QuotaEnforcer(read), graph=MemoryGraph(),
                          read_repo=read)
    registry.register(store.name, store)
    return MemoryRuntime(registry, read), read


async def test_memory_store_under_two_tenants(memory):
    rt, read = memory
    node = MemoryNode(memory=rt)
    ids = {}
    for tenant in ("acme", "globex"):
        out = await node.execute(NodeDefinition("m", "memory", {"content": "$input.text"}),
                                 ctx(tenant, text=f"fact of {tenant}"))
        assert out.success and out.output["stored"] is True
        ids[tenant] = out.output["id"]
    assert (await read.get(ids["acme"], "acme")).content == "fact of acme"
    assert await read.get(ids["acme"], "globex") is None and await read.get(ids["globex"], "acme") is None
    crossing = await node.execute(NodeDefinition("m", "memory", {"content": "x", "tenant": "globex"}), ctx("acme"))
    assert crossing.success is False and "differs from the run's tenant 'acme'" in crossing.error


class RecordingSearch:
    def __init__(self, hits):
        self.hits, self.requests = hits, []

    async def execute(self, request):
        self.requests.append(request)
        from quarlo.memory.contracts import PaginatedResult
        return PipelineResult(True, PaginatedResult(self.hits, None, False, len(self.hits)))


async def test_memory_search_and_failures(memory):
    rt, read = memory
    node = MemoryNode(memory=rt)
    await node.execute(NodeDefinition("m", "memory", {"content": "the sky is blue"}), ctx("acme"))
    hit = type("Hit", (), {"id": "h1", "content": "c1"})()
    search = RecordingSearch([hit])
    out = await MemoryNode(search=search).execute(NodeDefinition("s", "memory", {"query": "$input.q", "limit": 3}),
                                                  ctx("acme", q="sky"))
    assert out.output == {"results": [{"id": "h1", "content": "c1"}], "count": 1}
    request = search.requests[0]
    assert (request.query.text, request.query.limit, request.context.tenant_id) == ("sky", 3, "acme")
    for config, error in (({"operation": "nope"}, "unknown memory operation: 'nope'"),
                          ({"content": 1, "query": 2},
                           "cannot determine memory operation: set config['operation'] to 'store' or 'search'"),
                          ({"content": "x", "memory_type": "bogus"}, "invalid memory_type: "),
                          ({"content": "$input.none"}, "unresolved '$' reference in config: 'none'")):
        out = await node.execute(NodeDefinition("m", "memory", config), ctx())
        assert out.success is False and out.error.startswith(error)
    assert (await MemoryNode().execute(NodeDefinition("m", "memory", {"query": "x"}), ctx())).error == \
        "no search pipeline configured"


# ---- model ----

async def test_model_node_on_the_provider_road():
    provider = Scripted("blue")
    out = await ModelNode(provider).execute(
        NodeDefinition("m", "model", {"prompt": "$input.q", "temperature": 0.2}), ctx(q="sky colour?"))
    assert out.success and out.output == {"text": "blue"}
    call = provider.calls[0]
    assert call["messages"][0].content == "sky colour?" and call["temperature"] == 0.2
    assert (await ModelNode().execute(NodeDefinition("m", "model", {"prompt": "x"}), ctx())).error == \
        "no LLM provider configured"
    assert (await ModelNode(provider).execute(NodeDefinition("m", "model", {}), ctx())).error == \
        "missing 'prompt' in config"


# ---- knowledge (a recording stand-in of the knowledge runtime's facade) ----

class Chunk:
    def __init__(self, id, content, score):
        self.id, self.content, self.score = id, content, score


class KnowledgeStandIn:
    def __init__(self, fail=None):
        self.calls, self.fail = [], fail

    async def search(self, query, strategy=None, max_results=10, similarity_threshold=None, *, tenant=None,
                     budget=None):
        self.calls.append((query, strategy, max_results, tenant))
        if self.fail:
            raise RuntimeError(self.fail)
        return [Chunk(f"{tenant}:1", f"about {query}", 0.5)]


async def test_knowledge_search_under_two_tenants():
    standin = KnowledgeStandIn()
    node = KnowledgeNode(standin)
    for tenant in ("acme", "globex"):
        out = await node.execute(NodeDefinition("k", "knowledge", {"query": "$input.q", "max_results": 2}),
                                 ctx(tenant, q="rockets"))
        assert out.output == {"chunks": [{"id": f"{tenant}:1", "content": "about rockets", "score": 0.5}],
                              "count": 1}
    assert [c[3] for c in standin.calls] == ["acme", "globex"] and standin.calls[0][:3] == ("rockets", None, 2)
    failing = await KnowledgeNode(KnowledgeStandIn("Search failed: down")).execute(
        NodeDefinition("k", "knowledge", {"query": "x"}), ctx())
    assert (failing.success, failing.error) == (False, "Search failed: down")
    for config, error in (({"operation": "nope"}, "unknown knowledge operation: 'nope'"),
                          ({"operation": "ingest", "source_id": "s"}, "missing 'documents' in config"),
                          ({"operation": "ingest", "documents": []}, "missing 'source_id' in config"),
                          ({}, "missing 'query' in config")):
        assert (await node.execute(NodeDefinition("k", "knowledge", config), ctx())).error == error
    assert (await KnowledgeNode().execute(NodeDefinition("k", "knowledge", {}), ctx())).error == \
        "no knowledge runtime configured"
    assert await node.validate(NodeDefinition("k", "knowledge", {"operation": "ingest", "documents": [1],
                                                                 "source_id": "s"}))
    assert not await node.validate(NodeDefinition("k", "knowledge", {"query": ""}))


async def test_model_node_on_the_runtime_road():
    from agent_scripted import reply
    from quarlo.runtime.model.contracts import ModelCapability, ModelInfo
    from quarlo.runtime.model.runtime import ModelRuntime

    models = ModelRuntime()
    models._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                 provider_model_id="m-id"))
    provider = Scripted(reply("answer"))
    out = await ModelNode(provider, models).execute(
        NodeDefinition("m", "model", {"prompt": "$input.q", "max_tokens": 5}), ctx(q="hello"))
    assert out.success and out.output == {"text": "answer", "model": "m"}
    assert provider.calls[0]["messages"][0].content == "hello" and provider.calls[0]["max_tokens"] == 5
    without_provider = await ModelNode(None, models).execute(NodeDefinition("m", "model", {"prompt": "x"}), ctx())
    assert without_provider.error == "no LLM provider configured"
