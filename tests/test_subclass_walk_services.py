"""The package calls a user's object through its own methods: the services' rows of the walk.

The same walk as tests/test_subclass_walk.py (every form a user replaces a step in, over the
package's main path for each kind of object), for the services beside memory, knowledge, agents and
workflows: telemetry exporters, the event emitter, plugin registrations, speech providers, planners,
reflection analyzers, the swarm's and the organization's components and strategies, and the Engine.
"""
import asyncio
import contextlib
import datetime as dt
import functools
import inspect
import io
import json

import pytest

from subclass_walk import (FORMS, Calls, patched_class, patched_instance, plain_subclass, recording_subclass,
                           set_on_instance, verdict, walks)
from subclass_walk import walk as walk_forms
from vendor_chat_model import VendorChatModel

import quarlo.memory.runtime as memory_runtime_module
from quarlo.capabilities.descriptor import CapabilityCategory, CapabilityDescriptor
from quarlo.capabilities.health import HealthState, HealthStatus
from quarlo.capabilities.implementation import ImplementationEntry
from quarlo.capabilities.registry import CapabilityRegistry
from quarlo.capabilities.strategy import (CompositeStrategy, CostStrategy, HealthStrategy, LatencyStrategy,
                                          PriorityStrategy, ResolutionStrategy)
from quarlo.config.base import Config
from quarlo.core.container import Container
from quarlo.core.engine import Engine
from quarlo.events.emitter import EventEmitter
from quarlo.memory.pipeline.instrumented import MemoryMetrics
from quarlo.memory.planner import LLMPlanner, MemoryRulePlanner
from quarlo.memory.strategy.base import MemoryStrategy
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.strategy.recent import RecentStrategy
from quarlo.memory.strategy.rrf import RRFStrategy
from quarlo.memory.strategy.semantic import SemanticStrategy
from quarlo.memory.strategy.summary import SummaryStrategy
from quarlo.observability import ObservabilityCollector
from quarlo.observability.audit.events import AuditEvent
from quarlo.observability.exporters.console import ConsoleExporter
from quarlo.observability.exporters.otel import OTelMetricsExporter, OTelTraceExporter
from quarlo.observability.middleware.observability import ObservabilityMiddleware
from quarlo.organization import (AgentDescriptor, AgentTeam, InMemoryAgentRegistry, InMemoryCapabilityRouter,
                                 InMemoryDelegationEngine, InMemoryOrganizationContextManager,
                                 InMemoryOrganizationManager, InMemoryOrganizationPolicyManager,
                                 InMemoryResponsibilityManager, InMemoryTeamManager, OrganizationRequest)
from quarlo.organization.interfaces.delegation import DelegationEngine
from quarlo.organization.interfaces.registry import AgentRegistry
from quarlo.organization.interfaces.routing import CapabilityRouter
from quarlo.organization.interfaces.team import TeamManager
from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.plugins.base import Plugin
from quarlo.plugins.manager import PluginManager
from quarlo.plugins.registration import RegistrationStore
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.runtime.agent import AgentRuntime
from quarlo.runtime.knowledge.planning.planning import RuleKnowledgePlanner
from quarlo.runtime.knowledge.planning.retrieval import RuleBasedRetrievalPlanner
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.cost.tracker import CostTracker
from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.model.selection.default import DefaultModelSelector
from quarlo.runtime.planning.contracts import Goal, GoalType, PlanningRequest
from quarlo.runtime.planning.goal import GoalAnalyzer
from quarlo.runtime.planning.plan import PlanGenerator, PlanValidator
from quarlo.runtime.planning.query.llm import LLMQueryPlanner
from quarlo.runtime.planning.query.rules import RuleQueryPlanner
from quarlo.runtime.planning.rag_runtime import RAGPlanningRuntime
from quarlo.runtime.planning.registry import InMemoryPlanRegistry
from quarlo.runtime.planning.retrieval.rules import RuleRetrievalPlanner
from quarlo.runtime.planning.runtime import PlanningRuntime
from quarlo.runtime.planning.task import TaskDecomposer
from quarlo.runtime.reflection import InMemoryAnalyzerRegistry, ReflectionRequest, ReflectionRuntime
from quarlo.runtime.reflection.analyzers.chain import ChainAnalyzer
from quarlo.runtime.reflection.analyzers.error import ErrorAnalyzer
from quarlo.runtime.reflection.analyzers.knowledge import KnowledgeAnalyzer
from quarlo.runtime.reflection.analyzers.memory import MemoryAnalyzer
from quarlo.runtime.reflection.analyzers.reasoning import ReasoningAnalyzer
from quarlo.runtime.reflection.analyzers.tool import ToolAnalyzer
from quarlo.runtime.reflection.types.models import ExecutionResult as ReflectedRun
from quarlo.runtime.voice import VoiceRuntime, VoiceTurnRequest
from quarlo.speech import OpenAISpeechToText, OpenAITextToSpeech
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider
from quarlo.swarm import (CollaborationRequest, Conflict, InMemoryAgentOrganizationRegistry, InMemoryPolicyManager,
                          InMemorySecurityManager, InMemorySessionManager, InMemorySwarmManager, InMemoryTaskDistributor,
                          Message, MessageEnvelope, OrganizationDescriptor, PolicyRule, Proposal, SwarmRequest, Task,
                          Vote)
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine
from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver
from quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine
from quarlo.swarm.interfaces import (AgentOrganizationRegistry, CollaborationEngine, CommunicationRuntime,
                                     ConflictResolver, ConsensusEngine, PolicyManager, SecurityManager, SessionManager,
                                     TaskDistributor)

from tests.speech.conftest import AudioStandIn


async def walk(make, builtin, methods, drive, **options):
    """Every form of the walk over one row (tests/support/subclass_walk.py)."""
    return await walk_forms(make, builtin, methods, drive, forms=FORMS, **options)


check = verdict


@pytest.fixture
def chat_model(loopback_server):
    return loopback_server(VendorChatModel).url("/v1")


def chat_provider(url):
    return OpenAICompatibleProvider("sk-test", model="m", base_url=url)


# ---- telemetry exporters under the collector --------------------------------------------------------

def documents(text):
    """The JSON documents the console exporter wrote, one after the other."""
    decoder, out, at = json.JSONDecoder(), [], 0
    while at < len(text.rstrip()):
        value, end = decoder.raw_decode(text, at)
        out.append(value)
        at = end
        while at < len(text) and text[at].isspace():
            at += 1
    return out


AUDITED = AuditEvent("e1", "memory.store", dt.datetime(2026, 5, 1, 12, 0), "u1", "user", "memory", "m1", "create",
                     None, {"x": 1}, None, None, None, None, None, None, {}, "")


async def collect(exporter, lists):
    """Two requests through the observability middleware, an audit event and a shutdown, on a collector
    holding the exporter in `lists` ("trace", "metrics", "audit")."""
    collector = ObservabilityCollector(None)
    for name in lists:
        getattr(collector, f"add_{name}_exporter")(exporter)
    middleware = ObservabilityMiddleware(collector)

    async def handler(request):
        return request

    for request in ("first", "second"):
        await middleware.process(request, handler)
    collector.export_audit_events([AUDITED])
    # A flush started on the loop's thread returns at once: shut down from a thread of its own.
    await asyncio.to_thread(collector.shutdown)


async def drive_console(exporter):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        await collect(exporter, ("trace", "metrics", "audit"))
    return [(d.get("name") or d.get("event_type"), sorted(d)) for d in documents(out.getvalue())]


@walks(ConsoleExporter)
async def test_console_exporter():
    check(await walk(lambda cls: cls(), ConsoleExporter, ["export", "shutdown"], drive_console))


@walks(OTelTraceExporter, OTelMetricsExporter)
@pytest.mark.parametrize("builtin, path", [(OTelTraceExporter, "/v1/traces"), (OTelMetricsExporter, "/v1/metrics")],
                         ids=lambda v: getattr(v, "__name__", ""))
async def test_otel_exporters(builtin, path, loopback_server):
    import http.server

    received = []

    class Receiver(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            received.append((self.path, len(body) > 0))
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    url = loopback_server(Receiver).url(path)

    async def drive(exporter):
        received.clear()
        await collect(exporter, ("trace",) if builtin is OTelTraceExporter else ("metrics",))
        return sorted(received)

    check(await walk(lambda cls: cls("svc", endpoint=url), builtin, ["export", "shutdown"], drive,
                     attributes=("service_name",)))


# ---- the event emitter the memory runtime emits on ---------------------------------------------------

async def memory_turns(planner=None, strategy=None, metrics=None):
    """Records stored and searched through the memory runtime (its search planned by `planner` with
    `strategy`; each pipeline timed into `metrics` when given)."""
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.intelligence import IntelligenceEngine
    from quarlo.memory.pipeline import PipelineRegistry
    from quarlo.memory.pipeline.instrumented import InstrumentedPipeline
    from quarlo.memory.pipeline.search import SearchPipeline
    from quarlo.memory.pipeline.store import StorePipeline
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
    from quarlo.memory.runtime import MemoryRuntime
    from quarlo.memory.tenant import TenantContext
    from quarlo.memory.types import MemoryType

    backend = InMemoryBackend()
    registry = PipelineRegistry()
    for pipeline in (StorePipeline(MemoryWriteRepository(backend), IntelligenceEngine()),
                     SearchPipeline(MemoryReadRepository(backend), planner=planner or MemoryRulePlanner(),
                                    strategy=strategy or KeywordStrategy())):
        if metrics is not None:
            pipeline = InstrumentedPipeline(pipeline, metrics=metrics)
        registry.register(pipeline.name, pipeline)
    runtime = MemoryRuntime(registry, MemoryReadRepository(backend))
    context = TenantContext("t1", user_id="u1")
    when = dt.datetime(2026, 5, 1, 9, 0)
    seen = []
    for i, text in enumerate(("budget review", "release notes")):
        record = MemoryRecord(id=f"m{i}", content=text, memory_type=MemoryType.FACT, tenant="t1", version=1,
                              metadata={}, created_at=when, updated_at=when, user_id="u1")
        seen.append((await runtime.store(record, context)).success)
    for question in ("budget", "what did we say about the release last week?"):
        found = await runtime.search(MemorySearchQuery(text=question), context)
        seen.append((found.success, found.error, found.success and [r.id for r in found.data.items]))
    return seen


async def drive_emitter(emitter):
    heard = []

    async def on_completed(event):
        heard.append((event.name, sorted(event.data)))

    def once_started(event):
        heard.append((event.name, "once"))

    emitter.on("memory.store.completed", on_completed)
    emitter.on("memory.search.completed", on_completed)
    emitter.once("memory.search.started", once_started)
    saved = memory_runtime_module._events
    memory_runtime_module._events = emitter
    try:
        seen = await memory_turns()
        emitter.off("memory.search.completed", on_completed)
        seen += await memory_turns()
    finally:
        memory_runtime_module._events = saved
    return seen + [heard]


@walks(EventEmitter)
async def test_event_emitter():
    check(await walk(lambda cls: cls(), EventEmitter, ["on", "once", "off", "emit", "emit_partitioned"],
                     drive_emitter))


# ---- plugin registrations ----------------------------------------------------------------------------

class Greeter:
    def hello(self):
        return "hi"


class GreeterPlugin(Plugin):
    name = "greeter"
    version = "1.0"

    async def register(self, registrar):
        registrar.service(Greeter, Greeter)
        registrar.event_handler("app.started", print)
        registrar.command("greet", Greeter().hello, "says hi")
        registrar.scheduler_job("tick", Greeter().hello, "*/5 * * * *")


REGISTRATIONS = ["add_service", "add_event_handler", "add_middleware", "add_command", "add_scheduler_job",
                 "get_services", "get_event_handlers", "get_middleware", "get_commands", "get_scheduler_jobs",
                 "get_all_plugin_names", "remove_all"]


async def drive_registrations(store):
    manager = PluginManager(store=store)
    manager.load(GreeterPlugin(), {"k": 1})
    container = Container()
    await manager.register_all(container)
    seen = [manager.all(), [c.name for c in manager.commands()], [j.name for j in manager.scheduler_jobs()],
            container.resolve(Greeter).hello()]
    await manager.unload("greeter")
    seen += [manager.all(), manager.commands()]
    return seen


@walks(RegistrationStore)
async def test_plugin_registrations():
    check(await walk(lambda cls: cls(), RegistrationStore, REGISTRATIONS, drive_registrations))


# ---- speech providers under the voice runtime ---------------------------------------------------------

@pytest.fixture
def audio():
    standin = AudioStandIn()
    yield standin
    standin.close()


def drive_voice(audio_standin, chat_url, walked):
    async def drive(provider):
        audio_standin.answer("/audio/transcriptions", body={"text": "What is the capital of France?",
                                                            "language": "en"})
        for _ in range(8):
            audio_standin.answer("/audio/speech", body=b"ID3-spoken", content_type="audio/mpeg")
        providers = {"stt": OpenAISpeechToText("sk-test", base_url=audio_standin.url),
                     "tts": OpenAITextToSpeech("sk-test", base_url=audio_standin.url)}
        providers[walked] = provider
        runtime = VoiceRuntime(AgentRuntime(provider=chat_provider(chat_url)))
        chunks = [c async for c in runtime.session("kitchen").turn(VoiceTurnRequest(b"RIFF-utterance", language="en"),
                                                                   **providers)]
        return [(str(c.kind), c.state, c.text, c.audio) for c in chunks]

    return drive


@walks(OpenAISpeechToText, OpenAITextToSpeech)
@pytest.mark.parametrize("builtin, walked, methods, base", [
    (OpenAISpeechToText, "stt", ["transcribe"], SpeechToTextProvider),
    (OpenAITextToSpeech, "tts", ["synthesize"], TextToSpeechProvider),
], ids=["speech-to-text", "text-to-speech"])
async def test_speech_providers(builtin, walked, methods, base, audio, chat_model):
    check(await walk(lambda cls: cls("sk-test", base_url=audio.url), builtin, methods,
                     drive_voice(audio, chat_model, walked), base=base))


# ---- the Engine facade ---------------------------------------------------------------------------------

ENGINE = ["start", "stop", "run", "_transition_hook"]


async def engine_run(engine):
    async with engine:
        response = await engine.run({"message": "hi"}, capability="chat")
    return (engine.lifecycle.state, response.success if hasattr(response, "success") else None,
            str(getattr(response, "error", None)))


@walks(Engine)
async def test_engine():
    """The engine's own steps are what `async with` and the lifecycle reach: in every form a user
    replaces them in, each replaced step runs as often as a subclass's override of it does (there
    is no collaborator to stand in for the facade)."""
    builtin = await engine_run(Engine(Config()))
    reference = Calls()
    sub = recording_subclass(Engine, ENGINE, reference)
    assert await engine_run(sub(Config())) == builtin
    assert set(reference.names) == set(ENGINE), reference
    forms = {}
    calls = Calls()
    forms["catch-all"] = (await engine_run(recording_subclass(Engine, ENGINE, calls, catch_all=True)(Config())), calls)
    calls = Calls()
    forms["instance"] = (await engine_run(set_on_instance(plain_subclass(Engine)(Config()), ENGINE, calls)), calls)
    calls = Calls()
    with patched_class(Engine, ENGINE, calls):
        forms["class-patch"] = (await engine_run(Engine(Config())), calls)
    calls = Calls()
    with patched_class(Engine, ENGINE, calls):
        forms["patched-subclass"] = (await engine_run(plain_subclass(Engine)(Config())), calls)
    calls, engine = Calls(), Engine(Config())
    with patched_instance(engine, ENGINE, calls) as refused:
        if refused is None:
            forms["instance-patch"] = (await engine_run(engine), calls)
    for form, (result, got) in forms.items():
        assert result == builtin, form
        expected = reference.counts()
        if form in ("instance", "instance-patch"):
            # The engine hands the lifecycle its bound _transition_hook when it is made, as Python code
            # would: a hook set on the instance afterwards is not the one the lifecycle holds.
            del expected["_transition_hook"]
        assert got.counts() == expected, (form, got)


# ---- planners ------------------------------------------------------------------------------------------



def steady_plan(plan):
    """A plan without what differs from run to run (its generated id, times)."""
    return plan and ([t.id for t in plan.tasks], dict(plan.dependencies), plan.strategy)


def drive_planning(attribute):
    async def drive(part):
        runtime = PlanningRuntime()
        setattr(runtime, attribute, part)
        seen = []
        for goal in (Goal("g1", "Find the mirrors, then update the package lists", GoalType.USER),
                     Goal("g2", "Summarise the release notes", GoalType.SYSTEM)):
            result = await runtime.plan(PlanningRequest(goal))
            seen.append((str(result.status), steady_plan(result.selected_plan), result.metadata))
        seen.append(len(runtime.list_plans()))
        return seen

    return drive


@walks(GoalAnalyzer, TaskDecomposer, PlanGenerator, PlanValidator, InMemoryPlanRegistry)
@pytest.mark.parametrize("builtin, methods, attribute", [
    (GoalAnalyzer, ["analyze", "assess_feasibility"], "_goal_analyzer"),
    (TaskDecomposer, ["decompose", "build_dependency_graph"], "_task_decomposer"),
    (PlanGenerator, ["generate"], "_plan_generator"),
    (PlanValidator, ["validate"], "_plan_validator"),
    (InMemoryPlanRegistry, ["register", "get", "search", "list_versions"], "_registry"),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
async def test_planning_parts(builtin, methods, attribute):
    check(await walk(lambda cls: cls(), builtin, methods, drive_planning(attribute)))


QUESTIONS = ("What is Apt on Debian?", "compare the mirrors of Debian and Ubuntu for Toy Story releases")


def drive_rag_planning(walked):
    async def drive(planner):
        parts = {"query": RuleQueryPlanner(), "retrieval": RuleRetrievalPlanner()}
        parts[walked] = planner
        runtime = RAGPlanningRuntime(**parts)
        seen = []
        for question in QUESTIONS:
            plan = await runtime.plan(question, {"user": "u1"})
            retrieval = await runtime.retrieval(plan)
            seen.append((plan, retrieval))
        return seen

    return drive


@walks(RuleQueryPlanner, LLMQueryPlanner, RuleRetrievalPlanner)
@pytest.mark.parametrize("make, builtin, walked", [
    (lambda cls, url: cls(), RuleQueryPlanner, "query"),
    (lambda cls, url: cls(chat_provider(url)), LLMQueryPlanner, "query"),
    (lambda cls, url: cls(), RuleRetrievalPlanner, "retrieval"),
], ids=["rule-query", "llm-query", "rule-retrieval"])
async def test_rag_planners(make, builtin, walked, chat_model):
    check(await walk(functools.partial(make, url=chat_model), builtin, ["plan"], drive_rag_planning(walked)))


DOCS = [
    {"id": "d1", "content": "Apt keeps package lists on a mirror. Run apt update first, then Debian upgrades."},
    {"id": "d2", "content": "Debian releases are named after Toy Story characters. Apt is the package tool."},
]


class Embedder:
    async def embed(self, text):
        return [float(text.lower().count(c)) for c in "aeiou"]

    async def batch(self, texts):
        return [await self.embed(t) for t in texts]


async def knowledge_search(**parts):
    """Documents ingested and retrieved through the knowledge runtime made with `parts`."""
    from quarlo.runtime.knowledge.contracts.models import KnowledgeRetrievalRequest
    from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
    from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
    from quarlo.runtime.knowledge.storage import StorageRegistry
    from quarlo.runtime.knowledge.storage_impl import (InMemoryBinaryStore, InMemoryContentStore,
                                                       InMemoryMetadataStore, InMemoryVectorStore)

    registry = StorageRegistry()
    for concern, store in [("metadata", InMemoryMetadataStore()), ("content", InMemoryContentStore()),
                           ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        registry.register(concern, store)
    runtime = KnowledgeRuntime(storage_registry=registry, embedder=Embedder(), **parts)
    await runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s", chunk_size=60, chunk_overlap=0,
                                                tenant="t1"))
    seen = []
    for question in QUESTIONS:
        found = await runtime.retrieve(KnowledgeRetrievalRequest(question, max_chunks=3, tenant="t1"))
        seen.append([(c.id, round(c.score, 9)) for c in found.chunks])
    return seen


def drive_knowledge_planner(keyword):
    async def drive(planner):
        return await knowledge_search(**{keyword: planner})

    return drive


@walks(RuleKnowledgePlanner, RuleBasedRetrievalPlanner)
@pytest.mark.parametrize("builtin, keyword", [(RuleKnowledgePlanner, "query_planner"),
                                              (RuleBasedRetrievalPlanner, "retrieval_planner")],
                         ids=["query", "retrieval"])
async def test_knowledge_planners(builtin, keyword):
    check(await walk(lambda cls: cls(), builtin, ["plan"], drive_knowledge_planner(keyword)))


@walks(MemoryRulePlanner, LLMPlanner)
@pytest.mark.parametrize("make, builtin", [(lambda cls, url: cls(), MemoryRulePlanner),
                                           (lambda cls, url: cls(chat_provider(url)), LLMPlanner)],
                         ids=["rule", "llm"])
async def test_memory_planners(make, builtin, chat_model):
    async def drive(planner):
        return await memory_turns(planner=planner)

    check(await walk(functools.partial(make, url=chat_model), builtin, ["plan"], drive))


# ---- reflection analyzers --------------------------------------------------------------------------------


REFLECTED = ReflectedRun(output={"steps": [{"name": "a"}, {"name": "b", "depends_on": "a"}, {"name": "c", "depends_on": "z"}],
                                 "tool_results": [{"success": True}, {"success": False, "error": "timeout"}],
                                 "retrieved": ["Apt keeps package lists"], "memories": ["budget review"],
                                 "reasoning": "Apt keeps lists, so update first."},
                         success=False, error="timeout talking to the mirror", duration_ms=12.0)


async def drive_analyzer(analyzer):
    registry = InMemoryAnalyzerRegistry()
    runtime = ReflectionRuntime(analyzer_registry=registry)
    registry.register(analyzer.name, analyzer)
    seen = []
    for kind in analyzer.supported_types:
        result = await runtime.reflect(ReflectionRequest(execution_id="e1", execution_result=REFLECTED,
                                                         reflection_type=kind))
        seen.append((str(result.status), str(kind), round(result.confidence_adjustment, 9), result.summary,
                     sorted((str(i.issue_type), str(i.severity), i.description) for i in result.issues)))
    return seen


ANALYZERS = [ChainAnalyzer, ErrorAnalyzer, KnowledgeAnalyzer, MemoryAnalyzer, ReasoningAnalyzer, ToolAnalyzer]


@walks(*ANALYZERS)
@pytest.mark.parametrize("builtin", ANALYZERS, ids=lambda c: c.__name__)
async def test_reflection_analyzers(builtin):
    check(await walk(lambda cls: cls(), builtin, ["analyze"], drive_analyzer, attributes=("name", "supported_types")))


# ---- the swarm's components and strategies under the governed swarm manager -------------------------------

def operations(interface):
    """The interface's abstract operations (its properties left out)."""
    return sorted(n for n in interface.__abstractmethods__ if not isinstance(inspect.getattr_static(interface, n),
                                                                                property))


def properties(interface):
    """The interface's abstract properties."""
    return tuple(sorted(n for n in interface.__abstractmethods__
                        if isinstance(inspect.getattr_static(interface, n), property)))


async def participant(participant_id, task):
    return {"status": "completed", "answer": f"{participant_id} read {sorted(task)}"}


def swarm_parts(**given):
    """A swarm of the built-in components sharing one registry (the one given, when it is)."""
    registry = given.get("registry") or InMemoryAgentOrganizationRegistry()
    parts = dict(registry=registry, distribution=InMemoryTaskDistributor(registry=registry),
                 consensus=InMemoryConsensusEngine(), session=InMemorySessionManager(),
                 communication=InMemoryCommunicationRuntime(registry=registry), policy=InMemoryPolicyManager(),
                 security=InMemorySecurityManager(), collaboration=InMemoryCollaborationEngine(participant))
    parts["conflict"] = InMemoryConflictResolver(registry=registry, consensus=parts["consensus"])
    parts.update(given)
    return parts


def settled(result):
    """A swarm result without the ids a run makes."""
    output = {k: v for k, v in result.output.items() if not k.endswith("_id") or k == "organization_id"}
    return (result.status, output)


async def swarm_run(**given):
    parts = swarm_parts(**given)
    manager = InMemorySwarmManager(**parts)
    seen = []
    for org, caps, exclusive in (("a", ["search"], ["gpu"]), ("b", ["search", "write"], ["gpu"])):
        await manager.register_organization(OrganizationDescriptor(
            organization_id=org, name=org, capabilities=caps, priority=1 if org == "a" else 2,
            metadata={"exclusive_capabilities": exclusive}), tenant="t1")
    await parts["policy"].add_rule(PolicyRule(rule_id="no-c", rule_type="query", condition="organization_id == c",
                                              action="deny"), tenant="t1")
    assigned = await manager.distribute(SwarmRequest(request_id="r1", organization_id="a",
                                                     task=Task(task_id="k1", required_capabilities=["write"])),
                                        tenant="t1")
    seen.append(settled(assigned))
    voted = await manager.reach_consensus(SwarmRequest(request_id="p1", organization_id="a", metadata={
        "votes": [{"organization_id": o, "vote_value": "yes"} for o in "ab"]}), tenant="t1")
    seen.append(settled(voted))
    worked = await manager.collaborate(SwarmRequest(request_id="c1", organization_id="a", participants=["a", "b"],
                                                    task=Task(task_id="k2", input_data={"input": "hi"})),
                                       tenant="t1")
    seen.append(settled(worked))
    conflicts = await parts["conflict"].detect(tenant="t1")
    for conflict in conflicts:
        resolved = await manager.resolve_conflict(SwarmRequest(request_id="x", organization_id="a", metadata={
            "conflict_id": conflict.conflict_id, "strategy": "priority"}), tenant="t1")
        seen.append((resolved.status, resolved.output.get("resolution")))
    await manager.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="b", content={"hi": 1})),
                       tenant="t1")
    seen.append([m.content for m in await manager.get_messages("b", tenant="t1")])
    for org in ("a", "c"):
        seen.append(settled(await manager.query(SwarmRequest(request_id="q", organization_id=org), tenant="t1")))
    await manager.unregister_organization("a", tenant="t1")
    seen.append(sorted(o.organization_id for o in await parts["registry"].list_organizations(tenant="t1")))
    seen.append([(e.event_type, e.actor) for e in parts["security"].get_audit_log(tenant="t1")]
                if hasattr(parts["security"], "get_audit_log") else None)
    return seen


SWARM_PARTS = [
    (InMemoryAgentOrganizationRegistry, AgentOrganizationRegistry, "registry"),
    (InMemorySessionManager, SessionManager, "session"),
    (InMemoryPolicyManager, PolicyManager, "policy"),
    (InMemorySecurityManager, SecurityManager, "security"),
    (InMemoryTaskDistributor, TaskDistributor, "distribution"),
    (InMemoryConsensusEngine, ConsensusEngine, "consensus"),
    (InMemoryCommunicationRuntime, CommunicationRuntime, "communication"),
    (InMemoryCollaborationEngine, CollaborationEngine, "collaboration"),
]


def swarm_part(cls, shared):
    """A component of the class given, made as swarm_parts makes the built-in one."""
    registry = shared.setdefault("registry", InMemoryAgentOrganizationRegistry())
    if issubclass(cls, (InMemoryTaskDistributor, InMemoryCommunicationRuntime)):
        return cls(registry=registry)
    if issubclass(cls, InMemoryCollaborationEngine):
        return cls(participant)
    return cls()


@walks(*(row[0] for row in SWARM_PARTS), InMemoryConflictResolver)
@pytest.mark.parametrize("builtin, interface, key", SWARM_PARTS + [(InMemoryConflictResolver, ConflictResolver,
                                                                     "conflict")],
                         ids=lambda v: v if isinstance(v, str) else None)
async def test_swarm_components(builtin, interface, key):
    shared = {}

    def make(cls):  # each run gets a fresh registry, which its drive shares with the other components
        shared.clear()
        if key == "conflict":
            return cls(registry=shared.setdefault("registry", InMemoryAgentOrganizationRegistry()))
        return swarm_part(cls, shared)

    async def drive(part):
        given = {key: part}
        if key != "registry" and "registry" in shared:
            given["registry"] = shared["registry"]
        return await swarm_run(**given)

    check(await walk(make, builtin, operations(interface), drive, base=interface, attributes=properties(interface)))


def strategies_of(package):
    """The strategy classes of a package of strategy modules, one per module, by name."""
    import importlib
    import pkgutil

    found = []
    for info in sorted(pkgutil.iter_modules(importlib.import_module(package).__path__), key=lambda i: i.name):
        module = importlib.import_module(f"{package}.{info.name}")
        found += [c for n, c in vars(module).items() if isinstance(c, type) and n.endswith("Strategy")
                  and c.__module__ == module.__name__]
    return found


COLLABORATION = strategies_of("quarlo.swarm.collaboration.strategies")
CONSENSUS = strategies_of("quarlo.swarm.consensus.strategies")
DISTRIBUTION = strategies_of("quarlo.swarm.distribution.strategies")
CONFLICT = strategies_of("quarlo.swarm.conflict.strategies")


async def drive_collaboration_strategy(strategy):
    engine = InMemoryCollaborationEngine(participant, strategies={strategy.name: strategy})
    seen = []
    for participants in (["a", "b", "c"], ["a"]):
        result = await engine.collaborate(CollaborationRequest(request_id="c1", organization_id="a",
                                                               strategy=strategy.name, participants=participants,
                                                               task={"input": "hi", "steps": 2}), tenant="t1")
        seen.append((result.status, result.output, result.metadata))
    return seen


async def drive_consensus_strategy(strategy):
    engine = InMemoryConsensusEngine(strategies={strategy.name: strategy}, default=strategy.name)
    seen = []
    for pid, values in (("p1", ["yes", "yes", "no"]), ("p2", ["no", "maybe", "no"])):
        await engine.propose(Proposal(proposal_id=pid, organization_id="a", metadata={
            "leader_id": "b", "approve_value": "yes", "deadline": 1000.0, "now": 2000.0}), tenant="t1")
        for org, value, confidence in zip("abc", values, (0.9, 0.4, 0.7)):
            await engine.vote(Vote(proposal_id=pid, organization_id=org, vote_value=value, confidence=confidence),
                              tenant="t1")
        outcome = await engine.get_result(pid, tenant="t1")
        seen.append((outcome.decision, outcome.reached, dict(outcome.tally), outcome.total_votes))
    return seen


def organizations():
    """Three organizations, new for each run (a distributor takes load slots on them)."""
    return [OrganizationDescriptor(organization_id=o, name=o, capabilities=caps, priority=p, cost_per_request=c,
                                   avg_latency_ms=ms, confidence=conf)
            for o, caps, p, c, ms, conf in (("a", ["search"], 1, 0.5, 30.0, 0.6),
                                            ("b", ["search", "write"], 3, 0.2, 80.0, 0.9),
                                            ("c", ["write"], 2, 0.9, 10.0, 0.7))]


async def drive_distribution_strategy(strategy):
    distributor = InMemoryTaskDistributor(strategies={strategy.name: strategy}, default=strategy.name)
    seen, candidates = [], organizations()
    for i, caps in enumerate((["search"], ["write"], [], ["search"])):
        assignment = await distributor.distribute(Task(task_id=f"k{i}", required_capabilities=caps), candidates,
                                                  tenant="t1")
        seen.append(assignment.organization_id)
    return seen


async def drive_conflict_strategy(strategy, url):
    registry = InMemoryAgentOrganizationRegistry()
    for descriptor in organizations():
        await registry.register(descriptor, tenant="t1")
    consensus = InMemoryConsensusEngine()
    await consensus.propose(Proposal(proposal_id="p1", organization_id="a"), tenant="t1")
    for org, value in (("a", "a"), ("b", "a"), ("c", "b")):
        await consensus.vote(Vote(proposal_id="p1", organization_id=org, vote_value=value), tenant="t1")
    resolver = InMemoryConflictResolver(registry=registry, consensus=consensus, policy=InMemoryPolicyManager(),
                                        agent_runtime=AgentRuntime(provider=chat_provider(url)),
                                        strategies={strategy.name: strategy})
    seen = []
    for cid, a, b in (("x1", "a", "b"), ("x2", "c", "b")):
        resolver.add_conflict(Conflict(conflict_id=cid, organization_a=a, organization_b=b, conflict_type="capability",
                                       metadata={"proposal_id": "p1"}), tenant="t1")
        resolution = await resolver.resolve(cid, strategy.name, tenant="t1")
        seen.append((resolution.resolution, resolution.metadata))
    return seen


def make_strategy(cls):
    import random

    return cls(random.Random(7)) if "rng" in inspect.signature(cls).parameters else cls()


@walks(*COLLABORATION, *CONSENSUS, *DISTRIBUTION, *CONFLICT)
@pytest.mark.parametrize("builtin, method, drive", [
    *((c, "execute", drive_collaboration_strategy) for c in COLLABORATION),
    *((c, "decide", drive_consensus_strategy) for c in CONSENSUS),
    *((c, "select", drive_distribution_strategy) for c in DISTRIBUTION),
    *((c, "resolve", drive_conflict_strategy) for c in CONFLICT),
], ids=lambda v: f"{v.__module__.split('.')[2]}-{v.__name__}" if isinstance(v, type) else "")
async def test_swarm_strategies(builtin, method, drive, chat_model):
    if drive is drive_conflict_strategy:
        drive = functools.partial(drive, url=chat_model)
    check(await walk(make_strategy, builtin, [method], drive, attributes=("name",)))


# ---- the organization's components and strategies under the organization manager ------------------------

AGENTS = [("a", ["search"], 0.9, 2), ("b", ["search", "write"], 0.6, 5), ("c", ["write"], 0.8, 1)]


def steady_delegation(result):
    return result and (str(result.status), result.error, steady(result.output),
                       steady({k: v for k, v in result.metadata.items() if k != "latency_ms"}))


def steady(value):
    """A value without what differs from run to run: durations, latencies, the ids a run makes."""
    if isinstance(value, dict):
        return {k: steady(v) for k, v in value.items() if not k.endswith(("_ms", "_id")) and k not in ("id", "cost")}
    if isinstance(value, list):
        return [steady(v) for v in value]
    return value


def organization_parts(url, **given):
    registry = given.get("agent_registry") or InMemoryAgentRegistry()
    parts = dict(agent_registry=registry, capability_router=InMemoryCapabilityRouter(),
                 delegation_engine=InMemoryDelegationEngine(AgentRuntime(provider=chat_provider(url)), registry),
                 context_manager=InMemoryOrganizationContextManager(), policy_manager=InMemoryOrganizationPolicyManager(),
                 responsibility_manager=InMemoryResponsibilityManager(), team_manager=InMemoryTeamManager())
    parts.update(given)
    return parts


async def organization_run(url, **given):
    parts = organization_parts(url, **given)
    manager = InMemoryOrganizationManager(**parts)
    for agent_id, caps, health, priority in AGENTS:
        await parts["agent_registry"].register(AgentDescriptor(agent_id=agent_id, agent_type="chat", capabilities=caps,
                                                               health_score=health, priority=priority))
    await parts["team_manager"].create(AgentTeam(team_id="t", name="writers", member_agent_ids=["b", "c"]))
    seen = []
    for capability, strategy in (("search", None), ("write", "health"), ("missing", None)):
        routed = await manager.route(OrganizationRequest(request_id="r", capability=capability,
                                                         metadata={"strategy": strategy} if strategy else {}))
        seen.append((routed.status, routed.routing_result.selected_agent and routed.routing_result.selected_agent.agent_id))
    for strategy in ("single", "sequential"):
        delegated = await manager.delegate(OrganizationRequest(
            request_id="d", target_agent_id="a", task_input={"input": "hello"},
            metadata={"strategy": strategy, "targets": ["a", "b"]}))
        seen.append((delegated.status, steady_delegation(delegated.delegation_result)))
    await manager.compose("a", ["b", "c"])
    queried = await manager.query(OrganizationRequest(request_id="q"))
    seen.append((queried.status, sorted((a.agent_id, a.parent_agent_id, sorted(a.child_agent_ids)) for a in queried.agents),
                 [(t.team_id, t.member_agent_ids) for t in queried.teams]))
    return seen


ORGANIZATION_PARTS = [
    (lambda cls, url: cls(), InMemoryAgentRegistry, AgentRegistry, "agent_registry"),
    # The manager hands a router that has set_agents the registry's routable agents (a duck-typed one too).
    (lambda cls, url: cls(), InMemoryCapabilityRouter, CapabilityRouter, "capability_router"),
    (lambda cls, url: cls(AgentRuntime(provider=chat_provider(url))), InMemoryDelegationEngine, DelegationEngine,
     "delegation_engine"),
    (lambda cls, url: cls(), InMemoryTeamManager, TeamManager, "team_manager"),
]


@walks(*(row[1] for row in ORGANIZATION_PARTS))
@pytest.mark.parametrize("make, builtin, interface, key", ORGANIZATION_PARTS, ids=lambda v: v if isinstance(v, str) else None)
async def test_organization_components(make, builtin, interface, key, chat_model):
    async def drive(part):
        return await organization_run(chat_model, **{key: part})

    optional = ["set_agents"] if key == "capability_router" else []
    check(await walk(functools.partial(make, url=chat_model), builtin, operations(interface) + optional, drive,
                     base=interface, attributes=properties(interface)))


ROUTING = strategies_of("quarlo.organization.routing.strategies")
DELEGATION = strategies_of("quarlo.organization.delegation.strategies")


def drive_routing_strategy(url):
    async def drive(strategy):
        return await organization_run(url, capability_router=InMemoryCapabilityRouter(
            strategies={strategy.name: strategy, "health": strategy}))

    return drive


def drive_delegation_strategy(url):
    async def drive(strategy):
        registry = InMemoryAgentRegistry()
        engine = InMemoryDelegationEngine(AgentRuntime(provider=chat_provider(url)), registry,
                                          strategies={"single": strategy, "sequential": strategy})
        return await organization_run(url, agent_registry=registry, delegation_engine=engine)

    return drive


@walks(*(c for c in ROUTING if c is not RoutingScoreStrategy), *DELEGATION)
@pytest.mark.parametrize("builtin, method, drive", [
    *((c, "score", drive_routing_strategy) for c in ROUTING if c is not RoutingScoreStrategy),
    *((c, "execute", drive_delegation_strategy) for c in DELEGATION),
], ids=lambda v: f"{v.__module__.split('.')[2]}-{v.__name__}" if isinstance(v, type) else "")
async def test_organization_strategies(builtin, method, drive, chat_model):
    check(await walk(lambda cls: cls(), builtin, [method], drive(chat_model), attributes=("name",)))


# ---- the memory search's strategies ----------------------------------------------------------------------

class WordEmbedder:
    async def embed(self, text):
        return [float(text.lower().count(w)) for w in ("budget", "review", "release", "notes", "week")]


@walks(KeywordStrategy, HybridStrategy, SemanticStrategy, RRFStrategy, RecentStrategy, SummaryStrategy)
@pytest.mark.parametrize("make, builtin", [
    (lambda cls: cls(), KeywordStrategy), (lambda cls: cls(WordEmbedder()), HybridStrategy),
    (lambda cls: cls(WordEmbedder()), SemanticStrategy), (lambda cls: cls(WordEmbedder()), RRFStrategy),
    (lambda cls: cls(), RecentStrategy), (lambda cls: cls(), SummaryStrategy),
], ids=lambda v: v.__name__ if isinstance(v, type) else "")
async def test_memory_strategies(make, builtin):
    async def drive(strategy):
        return await memory_turns(strategy=strategy)

    check(await walk(make, builtin, ["retrieve"], drive, base=MemoryStrategy))


@walks(MemoryMetrics)
async def test_memory_metrics():
    async def drive(metrics):
        seen = await memory_turns(metrics=metrics)
        return seen + [sorted((op, row["count"]) for op, row in metrics.stats().items())]

    check(await walk(lambda cls: cls(), MemoryMetrics, ["histogram", "stats"], drive))


# ---- the model runtime's parts -----------------------------------------------------------------------------

def drive_model_part(keyword, url):
    async def drive(part):
        registry = part if keyword == "metadata_registry" else ModelMetadataRegistry()
        registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT], provider_model_id="m"))
        registry.register(ModelInfo("n", provider="p", capabilities=[ModelCapability.CHAT], provider_model_id="m"))
        runtime = ModelRuntime(**{keyword: part, "metadata_registry": registry})
        provider = chat_provider(url)
        seen = []
        for rid, model in (("r1", "m"), ("r2", None)):
            answer = await runtime.execute(ModelRequest(rid, messages=[ChatMessage(MessageRole.USER, "hello")],
                                                        model=model), provider=provider)
            seen.append((answer.content, answer.model, answer.usage and answer.usage.total_tokens))
        chunks = [c.delta async for c in runtime.stream(ModelRequest("r3", messages=[ChatMessage(MessageRole.USER, "hi")]),
                                                        provider=provider)]
        seen.append(chunks)
        seen.append([m.name for m in runtime.list_models()])
        return seen

    return drive


@walks(DefaultModelSelector, ModelMetadataRegistry, CostTracker)
@pytest.mark.parametrize("builtin, keyword, methods", [
    (DefaultModelSelector, "selector", ["select"]),
    (ModelMetadataRegistry, "metadata_registry", ["register", "get", "list_models", "list_providers", "search",
                                                  "update_metrics"]),
    (CostTracker, "cost_tracker", ["estimate_cost", "calculate_cost", "record"]),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
async def test_model_runtime_parts(builtin, keyword, methods, chat_model):
    attributes = ("name",) if builtin is DefaultModelSelector else ()
    check(await walk(lambda cls: cls(), builtin, methods, drive_model_part(keyword, chat_model), attributes=attributes))


# ---- the capability registry's resolution strategies --------------------------------------------------------

async def drive_resolution(strategy):
    registry = CapabilityRegistry()
    entries = [ImplementationEntry(name=n, plugin="p", implementation=n, priority=p, health=HealthStatus(h, score),
                                   cost_per_token=c, avg_latency_ms=ms)
               for n, p, h, score, c, ms in (("a", 2, HealthState.HEALTHY, 0.9, 0.5, 30.0),
                                             ("b", 1, HealthState.DEGRADED, 0.6, 0.1, 90.0),
                                             ("c", 3, HealthState.HEALTHY, 0.7, 0.2, 10.0))]
    def described(name):
        return CapabilityDescriptor(name=name, version="1", category=CapabilityCategory.LANGUAGE_MODEL, owner="o",
                                    description="")

    registry.register(described("chat"), entries)
    registry.register(described("embed"), entries[1:], strategy=strategy)
    seen = [(await registry.resolve("chat", strategy=strategy)).implementation.name,
            (await registry.resolve("embed")).implementation.name]
    registry.set_strategy("chat", strategy)
    seen.append((await registry.resolve("chat")).implementation.name)
    return seen


@walks(PriorityStrategy, HealthStrategy, CostStrategy, LatencyStrategy, CompositeStrategy)
@pytest.mark.parametrize("builtin", [PriorityStrategy, HealthStrategy, CostStrategy, LatencyStrategy, CompositeStrategy],
                         ids=lambda c: c.__name__)
async def test_capability_resolution_strategies(builtin):
    check(await walk(lambda cls: cls(), builtin, ["select"], drive_resolution, base=ResolutionStrategy,
                     attributes=("name",)))
