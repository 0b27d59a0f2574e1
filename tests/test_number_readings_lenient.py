"""The numbers whose meaning is to be kept as given, or read as float() reads them.

A value record of the model, knowledge, planning, RAG and provider contracts holds exactly what it is
given (a workflow hands it configured values it does not resolve, a `$` reference text included);
a provider's generation options go into the request body as given; a registrar passes a plugin's
priorities and orders on unchecked; the web search tool hands `max_results` to its backend
unconverted; a tool retry's back-off takes any attempt its arithmetic takes; and PostgreSQL's score
threshold is read as float() reads it: a text parsed as a decimal real, any other value by its own
conversion (ValueError for a text that is no real, TypeError for a value of no number). Each row
shows that reading; the one refusal left, a float a request body cannot write (NaN, an infinity),
has its own row.
"""
import datetime as dt
import importlib.util
import math
import pathlib
import sys

import pytest

_HERE = pathlib.Path(__file__).resolve().parent


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


postgres_server = _load("lenient_servers", _HERE / "memory" / "backend" / "servers.py").postgres_server
StandIn = _load("lenient_standin", _HERE / "providers" / "conftest.py").StandIn  # the providers' loopback stand-in
if str(_HERE / "runtime" / "agent") not in sys.path:
    sys.path.insert(0, str(_HERE / "runtime" / "agent"))

MARK = "$input.t"  # a configured value no node resolves


# ---- records: every value kept, the very object given ----

def _record_rows():
    from quarlo.providers.contracts import ProviderUsage
    from quarlo.rag.grounding import GroundingPolicy
    from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeRetrievalRequest
    from quarlo.runtime.knowledge.policies.retrieval import RetrievalPolicy
    from quarlo.runtime.knowledge.policies.source import SourceSelectionPolicy as SourcePolicy
    from quarlo.runtime.model.contracts import ModelInfo, ModelRequest, StreamOptions, TokenUsage
    from quarlo.runtime.planning.contracts import GoalConstraints, Task
    from quarlo.runtime.planning.query.models import QueryPlan
    from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy

    return [  # (make, field, value, assignable)
        (lambda v: ModelRequest(request_id="r", temperature=v), "temperature", MARK, True),
        (lambda v: ModelRequest(request_id="r", max_tokens=v), "max_tokens", 2.5, True),
        (lambda v: ModelRequest(request_id="r", priority=v), "priority", None, True),
        (lambda v: StreamOptions(max_buffer_size=v), "max_buffer_size", "64", True),
        (lambda v: ModelInfo("m", context_window=v), "context_window", True, True),
        (lambda v: TokenUsage(prompt_tokens=v), "prompt_tokens", 1.5, True),
        (lambda v: ProviderUsage(v, 0, 0), "input_tokens", "3", True),
        (lambda v: KnowledgeChunk("c", "text", "s", "t", 0, score=v), "score", "0.9", True),
        (lambda v: KnowledgeRetrievalRequest("q", max_chunks=v), "max_chunks", 2.5, True),
        (lambda v: RetrievalPolicy(similarity_threshold=v), "similarity_threshold", "0.5", False),
        (lambda v: SourcePolicy(max_per_source=v), "max_per_source", True, True),
        (lambda v: SourceSelectionPolicy(max_providers=v), "max_providers", 2.5, True),
        (lambda v: QueryPlan("q", "q", "search", confidence=v), "confidence", "high", True),
        (lambda v: GroundingPolicy(faithfulness_threshold=v), "faithfulness_threshold", "0.7", False),
        (lambda v: GoalConstraints(max_tokens=v), "max_tokens", "1", True),
        (lambda v: Task("t", "t", "analysis", timeout_ms=v), "timeout_ms", True, True),
    ]


def _keeps(make, field, value, assignable):
    made = make(value)
    assert getattr(made, field) is value
    if assignable:
        made = make(None)
        setattr(made, field, value)
        assert getattr(made, field) is value


# ---- the rows that call something ----

async def _model_node(_request):
    from agent_scripted import Scripted, reply
    from quarlo.runtime.model.contracts import ModelCapability, ModelInfo
    from quarlo.runtime.model.runtime import ModelRuntime
    from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowContext
    from quarlo.runtime.workflow.nodes import ModelNode

    models = ModelRuntime()
    models._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                 provider_model_id="m-id"))
    provider = Scripted(reply("answer"))
    out = await ModelNode(provider, models).execute(
        NodeDefinition("m", "model", {"prompt": "$input.q", "temperature": MARK}),
        WorkflowContext("run", "wf", {"q": "hello"}))
    assert out.success, out.error
    assert provider.calls[0]["temperature"] == MARK


async def _options(_request):
    from quarlo.providers.anthropic import AnthropicProvider
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    standin = StandIn()
    try:
        standin.queue("/chat/completions", standin.json(200, standin.chat("ok")))
        await OpenAICompatibleProvider("sk-test", base_url=standin.url).complete(
            "P", temperature="0.5", top_p=1.5, max_tokens=0, presence_penalty=True)
        body = standin.requests[0].json()
        assert (body["temperature"], body["top_p"], body["max_tokens"], body["presence_penalty"]) == ("0.5", 1.5, 0, True)
        standin.queue("/messages", standin.json(200, {"content": [{"type": "text", "text": "ok"}],
                                                      "usage": {"input_tokens": 1, "output_tokens": 1}}))
        await AnthropicProvider("sk-test", base_url=standin.url, max_tokens=-1).complete("P", temperature=-1)
        body = standin.requests[1].json()
        assert (body["max_tokens"], body["temperature"]) == (-1, -1)
    finally:
        standin.close()


async def _non_finite_option(_request):
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    standin = StandIn()
    try:
        provider = OpenAICompatibleProvider("sk-test", base_url=standin.url)
        for option, value in (("temperature", math.nan), ("max_tokens", math.inf), ("seed", -math.inf)):
            with pytest.raises(ValueError, match=rf"^{option} must be finite \(a request body holds no NaN or "
                                                 rf"infinity\), not {value!r}$"):
                await provider.complete("P", **{option: value})
        assert standin.requests == []
    finally:
        standin.close()


async def _registrar(_request):
    from quarlo.plugins.registration import Registrar, RegistrationStore

    store = RegistrationStore()
    Registrar("p", store).event_handler("e", print, priority="high")
    Registrar("p", store).middleware("m", object(), order=1.5)
    store.add_event_handler("q", "e", print, priority=None)
    store.add_middleware("q", "m", object(), order=True)
    assert [h.priority for h in store.get_event_handlers("p") + store.get_event_handlers("q")] == ["high", None]
    assert [m.order for m in store.get_middleware("p") + store.get_middleware("q")] == [1.5, True]


async def _web_search(_request):
    from quarlo.tools.builtin.web_search import WebSearchTool

    class Backend:
        async def search(self, query, max_results=5):
            self.given = max_results
            return [{"title": "t", "url": "u", "snippet": "s"}]

    backend = Backend()
    await WebSearchTool(backend).execute("sky", max_results="3")
    assert backend.given == "3"


async def _retry_delay(_request):
    from quarlo.tools.policy import RetryPolicy

    policy = RetryPolicy(initial_delay_ms=100, multiplier=2.0, max_delay_ms=5000)
    assert policy.calculate_delay(1.5) == pytest.approx(100 * 2.0 ** 1.5)
    assert policy.calculate_delay(True) == 200.0
    with pytest.raises(TypeError):  # the arithmetic's own refusal: no number
        policy.calculate_delay("1")


async def _ingest(_request):
    from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline

    assert IngestPipeline(None, None, child_chunk_size="64")._child_chunk_size == "64"


async def _postgres_threshold(request):
    from quarlo.memory.backend.postgres import PostgresBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    server = request.getfixturevalue("postgres_server")
    store = PostgresBackend(server.dsn(server.new_schema()), enable_pgvector=True, vector_size=3)
    now = dt.datetime.now()
    try:
        for id, vector in (("x", [1.0, 0.0, 0.0]), ("xy", [1.0, 1.0, 0.0])):
            await store.put(MemoryRecord(id=id, tenant="a", content=id, memory_type=MemoryType.FACT, version=1,
                                         metadata={}, embedding=vector, created_at=now, updated_at=now))
        found = await store.search([1.0, 0.0, 0.0], score_threshold=" 0.75 ")  # a text parsed as a decimal real
        assert [r.id for r in found] == ["x"]
        assert len(await store.search([1.0, 0.0, 0.0], score_threshold=True)) == 1  # 1.0 by numeric conversion
        with pytest.raises(ValueError, match="could not convert string to float"):
            await store.search([1.0, 0.0, 0.0], score_threshold="high")
        with pytest.raises(TypeError, match="must be a string or a (real )?number"):
            await store.search([1.0, 0.0, 0.0], score_threshold=[0.5])
    finally:
        await store.close()


CALLS = [_model_node, _options, _non_finite_option, _registrar, _web_search, _retry_delay, _ingest,
         _postgres_threshold]


def _rows():
    rows = []
    for make, field, value, assignable in _record_rows():
        owner = make.__code__.co_freevars[0]  # the record the row makes
        rows.append(pytest.param(("record", (make, field, value, assignable)), id=f"{owner}.{field}={value!r}"))
    return rows + [pytest.param(("call", f), id=f.__name__.strip("_")) for f in CALLS]


@pytest.mark.parametrize("row", _rows())
async def test_a_number_is_read_as_its_meaning_says(row, request):
    kind, what = row
    if kind == "record":
        _keeps(*what)
    else:
        await what(request)
