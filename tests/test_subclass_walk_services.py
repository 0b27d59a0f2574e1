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
from unittest import mock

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
from quarlo.observability.instrument import measure_duration
from quarlo.observability.metrics.histograms import Histogram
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
from quarlo.providers.factory import create as create_provider
from quarlo.providers.factory import register as register_provider
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.providers.registry import ProviderRegistry
from quarlo.core.types import Request
from quarlo.runtime.agent import AgentRuntime
from quarlo.runtime.cancellation import CancellationToken
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.factory import build_pipeline
from quarlo.runtime.hooks.base import PipelineHook
from quarlo.runtime.stages.base import Stage
from quarlo.runtime.stages.capability import CapabilityResolutionStage
from quarlo.runtime.stages.context_creation import ContextCreationStage
from quarlo.runtime.stages.execution import ExecutionStage
from quarlo.runtime.stages.post_processing import PostProcessingStage
from quarlo.runtime.stages.validation import ValidationStage
from quarlo.runtime.strategy import ExecutionStrategy
from quarlo.runtime.strategy import SequentialStrategy as PipelineSequentialStrategy
from quarlo.runtime.knowledge.planning.planning import RuleKnowledgePlanner
from quarlo.runtime.knowledge.planning.retrieval import RuleBasedRetrievalPlanner
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.contracts.cost import ModelPricing
from quarlo.runtime.model.cost.calculator import CostCalculator
from quarlo.runtime.model.cost.default import DefaultCostCalculator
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
from quarlo.runtime.prompt import PromptRuntime
from quarlo.runtime.prompt.components import builtin as prompt_components
from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.composer import PromptComposer
from quarlo.runtime.prompt.context import ContextCollector
from quarlo.runtime.prompt.optimizers.base import PromptOptimizer
from quarlo.runtime.prompt.optimizers.builtin.token import TokenOptimizer
from quarlo.runtime.prompt.transformers.base import PromptTransformer
from quarlo.runtime.prompt.transformers.builtin.normalize import NormalizeTransformer
from quarlo.runtime.prompt.transformers.pipeline import PromptTransformerPipeline, PromptTransformerRegistry
from quarlo.runtime.prompt.validators.base import PromptValidator
from quarlo.runtime.prompt.validators.builtin.empty import EmptyPromptValidator
from quarlo.runtime.prompt.validators.builtin.token_limit import TokenLimitValidator
from quarlo.runtime.reflection import InMemoryAnalyzerRegistry, ReflectionRequest, ReflectionRuntime
from quarlo.runtime.reflection.analyzers.chain import ChainAnalyzer
from quarlo.runtime.reflection.analyzers.error import ErrorAnalyzer
from quarlo.runtime.reflection.analyzers.knowledge import KnowledgeAnalyzer
from quarlo.runtime.reflection.analyzers.memory import MemoryAnalyzer
from quarlo.runtime.reflection.analyzers.reasoning import ReasoningAnalyzer
from quarlo.runtime.reflection.analyzers.tool import ToolAnalyzer
from quarlo.runtime.reflection.confidence.calculator import InMemoryConfidenceCalculator
from quarlo.runtime.reflection.context.manager import InMemoryReflectionContextManager
from quarlo.runtime.reflection.detection.improvement_generator import InMemoryImprovementGenerator
from quarlo.runtime.reflection.detection.issue_detector import InMemoryIssueDetector
from quarlo.runtime.reflection.history.manager import InMemoryReflectionHistoryManager
from quarlo.runtime.reflection.pipeline.pipeline import ReflectionPipeline
from quarlo.runtime.reflection.policies.manager import InMemoryReflectionPolicyManager
from quarlo.runtime.reflection.registry.reflection_registry import InMemoryReflectionRegistry
from quarlo.runtime.reflection.registry.strategy_registry import InMemoryStrategyRegistry as ReflectionStrategyRegistry
from quarlo.runtime.reflection.strategies.ai_assisted import AIAssistedStrategy
from quarlo.runtime.reflection.strategies.iterative import IterativeStrategy
from quarlo.runtime.reflection.strategies.multi_pass import MultiPassStrategy
from quarlo.runtime.reflection.strategies.rule_based import RuleBasedStrategy
from quarlo.runtime.reflection.strategies.selective import SelectiveStrategy
from quarlo.runtime.reflection.strategies.single_pass import SinglePassStrategy
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ExecutionResult as ReflectedRun
from quarlo.runtime.voice import VoiceRuntime, VoiceTurnRequest
from quarlo.speech import OpenAISpeechToText, OpenAITextToSpeech
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider
from quarlo.speech.factory import create_stt, create_tts, register_stt, register_tts
from quarlo.speech.registry import STTRegistry, TTSRegistry
from quarlo.swarm import (CollaborationRequest, Conflict, InMemoryAgentOrganizationRegistry, InMemoryPolicyManager,
                          InMemorySecurityManager, InMemorySessionManager, InMemorySwarmManager, InMemoryTaskDistributor,
                          Message, MessageEnvelope, OrganizationDescriptor, PolicyRule, Proposal, SwarmRequest, Task,
                          Vote)
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine
from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
from quarlo.swarm.communication.protocols import PROTOCOLS, MessageProtocol
from quarlo.swarm.types.enums import MessageType
from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver
from quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine
from quarlo.swarm.extensions.registry import OrganizationExtensionRegistry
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


def reflected(result):
    return (str(result.status), round(result.confidence_adjustment, 9), result.summary,
            sorted((str(i.issue_type), str(i.severity), i.description) for i in result.issues),
            sorted(str(p.improvement_type) for p in result.improvements))


REFLECTION_TYPES = [ReflectionType.ERROR, ReflectionType.TOOL, ReflectionType.CHAIN, ReflectionType.FINAL]


async def reflect_runs(runtime, strategy=None):
    seen = []
    for execution, kind in zip(("e1", "e1", "e2", "e2"), REFLECTION_TYPES):
        result = await runtime.reflect(ReflectionRequest(execution_id=execution, execution_result=REFLECTED,
                                                         reflection_type=kind, strategy=strategy))
        seen.append((str(kind), reflected(result), runtime.get_reflection(result.reflection_id) is not None))
    return seen


async def drive_reflection_strategy(strategy):
    # Registered after the runtime is built: construction registers its "single_pass" into the registry given.
    registry = ReflectionStrategyRegistry()
    runtime = ReflectionRuntime(strategy_registry=registry)
    registry.register(strategy.name, strategy)
    return await reflect_runs(runtime, strategy.name)


REFLECTION_STRATEGIES = [SinglePassStrategy, MultiPassStrategy, IterativeStrategy, SelectiveStrategy,
                         RuleBasedStrategy, AIAssistedStrategy]


@walks(*REFLECTION_STRATEGIES)
@pytest.mark.parametrize("builtin", REFLECTION_STRATEGIES, ids=lambda c: c.__name__)
async def test_reflection_strategies(builtin):
    check(await walk(lambda cls: cls(), builtin, ["execute"], drive_reflection_strategy,
                     attributes=("name", "supported_types")))


def drive_reflection_part(keyword):
    async def drive(part):
        return await reflect_runs(ReflectionRuntime(**{keyword: part}))

    return drive


def drive_reflection_step(keyword):
    async def drive(part):
        pipeline = ReflectionPipeline(**{keyword: part})
        analyzers = [cls() for cls in ANALYZERS]
        seen = []
        for kind in REFLECTION_TYPES:
            request = ReflectionRequest(execution_id="e1", execution_result=REFLECTED, reflection_type=kind)
            seen.append(reflected(await pipeline.execute(request, SinglePassStrategy(), analyzers)))
        return seen

    return drive


@walks(InMemoryReflectionRegistry, ReflectionStrategyRegistry, InMemoryAnalyzerRegistry,
       InMemoryReflectionHistoryManager, InMemoryReflectionPolicyManager, InMemoryReflectionContextManager,
       InMemoryIssueDetector, InMemoryImprovementGenerator, InMemoryConfidenceCalculator)
@pytest.mark.parametrize("builtin, keyword, methods, drive", [
    (InMemoryReflectionRegistry, "reflection_registry", ["register", "get", "all", "remove", "count"],
     drive_reflection_part),
    (ReflectionStrategyRegistry, "strategy_registry", ["register", "get", "list_names", "has"], drive_reflection_part),
    (InMemoryAnalyzerRegistry, "analyzer_registry", ["register", "get", "list_names", "has", "all"],
     drive_reflection_part),
    (InMemoryReflectionHistoryManager, "history_manager", ["store", "get", "list_by_execution", "all",
                                                           "analyze_trends", "clear"], drive_reflection_part),
    (InMemoryReflectionPolicyManager, "policy_manager", ["get_policies", "update_policies", "should_reflect",
                                                         "record_reflection", "get_reflection_count", "reset"],
     drive_reflection_part),
    (InMemoryReflectionContextManager, "context_manager", ["collect", "scope", "filter_focus"], drive_reflection_step),
    (InMemoryIssueDetector, "issue_detector", ["detect"], drive_reflection_step),
    (InMemoryImprovementGenerator, "improvement_generator", ["generate"], drive_reflection_step),
    (InMemoryConfidenceCalculator, "confidence_calculator", ["calculate"], drive_reflection_step),
], ids=lambda v: v if isinstance(v, str) else "")
async def test_reflection_parts(builtin, keyword, methods, drive):
    check(await walk(lambda cls: cls(), builtin, methods, drive(keyword)))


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


async def drive_collaboration_strategy(strategy, extensions=None, table=None):
    engine = InMemoryCollaborationEngine(participant, strategies={strategy.name: strategy} if table is None else table,
                                         extensions=extensions)
    seen = []
    for participants in (["a", "b", "c"], ["a"]):
        result = await engine.collaborate(CollaborationRequest(request_id="c1", organization_id="a",
                                                               strategy=strategy.name, participants=participants,
                                                               task={"input": "hi", "steps": 2}), tenant="t1")
        seen.append((result.status, result.output, result.metadata))
    return seen


async def drive_consensus_strategy(strategy, extensions=None, table=None):
    engine = InMemoryConsensusEngine(strategies={strategy.name: strategy} if table is None else table,
                                     default=strategy.name, extensions=extensions)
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


@walks(DefaultCostCalculator)
async def test_cost_calculator(chat_model):
    async def drive(calculator):
        tracker = CostTracker({"p": calculator})
        seen = await drive_model_part("cost_tracker", chat_model)(tracker)
        estimate = await tracker.estimate_cost("m", "p", 1000, 500)
        return seen + [(round(tracker.total_cost, 12), tracker.unpriced_calls, round(estimate.estimated_cost, 12))]

    pricing = {"m": ModelPricing("m", prompt_rate=0.002, completion_rate=0.004)}
    check(await walk(lambda cls: cls(pricing), DefaultCostCalculator, ["estimate_cost", "calculate_actual_cost"], drive,
                     base=CostCalculator, attributes=("provider_name",)))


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


# ---- the request pipeline: its stages, execution strategy, hooks and capability registry ------------------

async def answer(context):
    context.tokens_input, context.tokens_output = 3, 5
    return f"answered {context._request.data}"


def capability_registry(cls=CapabilityRegistry):
    registry = cls()
    registry.register(CapabilityDescriptor(name="chat", version="1", category=CapabilityCategory.LANGUAGE_MODEL,
                                           owner="o", description=""),
                      [ImplementationEntry(name="answerer", plugin="p", implementation=answer)])
    return registry


REQUESTS = [Request("r1", "hello", {"capability_hints": {"type": "chat"}}), Request("r2", "again", {}),
            Request("r3", None, {"capability_hints": {"type": "embed"}}), "not a request",
            Request("r4", None, {"capability_hints": "chat"})]


async def pipeline_run(pipeline):
    seen = []
    for request in REQUESTS:
        response = await pipeline.execute(request)
        md = response.metadata
        # A request that is no Request gets a fresh id.
        seen.append((isinstance(request, Request) and response.id, response.data, md.get("capability_type"),
                     md.get("tokens_input"), md.get("error")))
    return seen


def drive_stage(stage):
    pipeline = build_pipeline(capability_registry())
    names = [s.name for s in pipeline.stages]
    at = names.index(stage.name)
    pipeline.remove_stage(pipeline.stages[at])
    pipeline.add_stage(stage, f"before:{names[at + 1]}" if at + 1 < len(names) else None)
    return pipeline_run(pipeline)


def drive_execution_strategy(strategy):
    pipeline = build_pipeline(capability_registry())
    pipeline.set_strategy(strategy)
    return pipeline_run(pipeline)


def drive_pipeline_hook(hook):
    pipeline = build_pipeline(capability_registry())
    pipeline.add_pipeline_hook(hook)
    return pipeline_run(pipeline)


def drive_capability_registry(registry):
    return pipeline_run(build_pipeline(registry))


STAGE = ["execute", "on_error"]
STAGE_ATTRIBUTES = ("name", "priority", "dependencies", "can_run_in_parallel", "required_permissions")
REQUEST_PIPELINE_PARTS = [
    *[(lambda cls: cls(), kind, STAGE, Stage, STAGE_ATTRIBUTES, drive_stage)
      for kind in (ValidationStage, ContextCreationStage, CapabilityResolutionStage, PostProcessingStage)],
    (lambda cls: cls(capability_registry()), ExecutionStage, STAGE, Stage, STAGE_ATTRIBUTES, drive_stage),
    (lambda cls: cls(), PipelineSequentialStrategy, ["execute"], ExecutionStrategy, (), drive_execution_strategy),
    (lambda cls: cls(), PipelineHook, ["on_pipeline_start", "on_pipeline_end", "on_pipeline_error"], PipelineHook, (),
     drive_pipeline_hook),
    (capability_registry, CapabilityRegistry, ["register", "get", "get_implementations", "list", "resolve", "disable",
                                               "enable", "unregister", "set_strategy", "on_event"], object, (),
     drive_capability_registry),
]


@walks(*(row[1] for row in REQUEST_PIPELINE_PARTS))
@pytest.mark.parametrize("make, builtin, methods, base, attributes, drive", REQUEST_PIPELINE_PARTS,
                         ids=[row[1].__name__ for row in REQUEST_PIPELINE_PARTS])
async def test_request_pipeline_parts(make, builtin, methods, base, attributes, drive):
    # The pipeline takes a stage, a strategy or a hook only of its interface: a duck-typed one is registered as one.
    helpers = (base,) if base is not object else ()
    check(await walk(make, builtin, methods, drive, base=base, attributes=attributes, helpers=helpers))


# ---- the prompt runtime's components, transformers, validators and optimizers ---------------------


class Given:
    """A runtime object of a prompt execution: the attributes given."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


PROMPT_CONTEXTS = [
    Given(user_input="Who wrote it?", api_key="sk-secret", capability="rag",
          knowledge=Given(documents=[{"chunks": [{"content": "Alice wrote it.", "source_id": "doc-1"}]}]),
          memory=Given(entries=[Given(content="User prefers short answers", importance_score=0.9, id="m1")])),
    Given(system_prompt="Be brief.", developer_prompt="Cite   sources.", user_input="Hi  there", user_id="u1",
          session_id="s1", capability="chat"),
    Given(system_prompt="SYSTEM", user_input="What now?",
          knowledge=Given(documents=[{"chunks": [{"content": f"fact {i} " * 50} for i in range(200)]}])),
    Given(),
]


def drive_prompt(register):
    async def drive(part):
        runtime = PromptRuntime()
        getattr(runtime, register)(part)
        seen = []
        for context in PROMPT_CONTEXTS:
            bundle = await runtime.execute(context)
            seen.append((bundle.final_prompt, bundle.components_used, bundle.validation_passed,
                         bundle.validation_warnings, bundle.transformers_applied, bundle.optimizations_applied))
        return seen

    return drive


PROMPT_COMPONENTS = [getattr(prompt_components, name) for name in prompt_components.__all__]
PROMPT_PARTS = [
    *[(cls, ["render", "estimate_tokens"], PromptComponent, ("name", "priority", "required", "capability_filter"),
       "register_component") for cls in PROMPT_COMPONENTS],
    (NormalizeTransformer, ["transform", "should_apply"], PromptTransformer, ("name", "priority",
                                                                              "applicable_capabilities"),
     "register_transformer"),
    (EmptyPromptValidator, ["validate"], PromptValidator, ("name", "severity"), "register_validator"),
    (TokenLimitValidator, ["validate"], PromptValidator, ("name", "severity"), "register_validator"),
    (TokenOptimizer, ["optimize"], PromptOptimizer, ("name", "priority"), "register_optimizer"),
]


@walks(*(row[0] for row in PROMPT_PARTS))
@pytest.mark.parametrize("builtin, methods, base, attributes, register", PROMPT_PARTS,
                         ids=[row[0].__name__ for row in PROMPT_PARTS])
async def test_prompt_parts(builtin, methods, base, attributes, register):
    check(await walk(lambda cls: cls(), builtin, methods, drive_prompt(register), base=base, attributes=attributes))


def prompt_registry(cls, parts):
    registry = cls()
    for part in parts:
        registry.register(part)
    return registry


async def drive_component_registry(registry):
    composer = PromptComposer(registry)
    seen = []
    for context in PROMPT_CONTEXTS[:2]:
        for capability in (None, "chat"):
            raw, source_map = await composer.compose(await ContextCollector().collect(context), capability)
            seen.append((raw.content, raw.segment_count, list(source_map)))
    return seen


async def drive_transformer_registry(registry):
    pipeline = PromptTransformerPipeline(registry)
    return [await pipeline.transform("  Hi   there \n\n\n you ", None, capability) for capability in (None, "chat")]


PROMPT_REGISTRY = ["register", "unregister", "all", "list_for_capability"]


@walks(PromptComponentRegistry, PromptTransformerRegistry)
@pytest.mark.parametrize("builtin, methods, parts, drive", [
    (PromptComponentRegistry, PROMPT_REGISTRY + ["get"], [cls() for cls in PROMPT_COMPONENTS],
     drive_component_registry),
    (PromptTransformerRegistry, PROMPT_REGISTRY, [NormalizeTransformer()], drive_transformer_registry),
], ids=["components", "transformers"])
async def test_prompt_registries(builtin, methods, parts, drive):
    check(await walk(lambda cls: prompt_registry(cls, parts), builtin, methods, drive))


# ---- the registries of provider classes by name (the LLM providers', the speech providers') -------------


def drive_class_registry(register, create, provider_class, options):
    async def drive(registry):
        register("mine", provider_class, registry)
        made = create("mine", registry, **options)
        seen = [type(made).__name__]
        try:
            create("nobody", registry)
        except Exception as e:  # the registry's refusal of a name it does not hold
            seen.append((type(e).__name__, str(e)))
        return seen + [sorted(registry.list())]

    return drive


@walks(STTRegistry, TTSRegistry, ProviderRegistry)
@pytest.mark.parametrize("builtin, register, create, provider_class, options", [
    (STTRegistry, register_stt, create_stt, OpenAISpeechToText, {"api_key": "sk-test"}),
    (TTSRegistry, register_tts, create_tts, OpenAITextToSpeech, {"api_key": "sk-test"}),
    (ProviderRegistry, register_provider, create_provider, OpenAICompatibleProvider,
     {"api_key": "sk-test", "model": "m"}),
], ids=["stt", "tts", "llm"])
async def test_class_registries(builtin, register, create, provider_class, options):
    check(await walk(lambda cls: cls(), builtin, ["register", "unregister", "get", "list", "__contains__"],
                     drive_class_registry(register, create, provider_class, options)))


# ---- the communication runtime's message protocols (the PROTOCOLS table's entries) -------------------------


def delivered(messages):
    return [(m.sender_id, m.receiver_id, str(m.message_type), m.content, str(m.status)) for m in messages]


async def communication_turns():
    runtime = InMemoryCommunicationRuntime()
    seen = []
    for kind in MessageType:
        message = Message(sender_id="a", receiver_id="b", content={"kind": str(kind)}, message_type=kind)
        try:
            sent = await runtime.send(MessageEnvelope(message=message), tenant="t1")
            seen.append(delivered([sent]) + [sent.correlation_id == sent.message_id])
        except Exception as e:  # a type the send channel does not carry is refused
            seen.append((str(kind), type(e).__name__, str(e)))
    seen.append(delivered(await runtime.broadcast("a", {"all": 1}, ["b", "c"], tenant="t1")))
    seen.append(delivered(await runtime.multicast("a", {"some": 1}, ["b", "c"], tenant="t1")))
    await runtime.subscribe("news", "c", tenant="t1")
    seen.append(delivered(await runtime.publish("news", "a", {"news": 1}, tenant="t1")))
    return seen + [delivered(await runtime.get_messages(who, tenant="t1")) for who in ("b", "c")]


# The protocols of the types a channel carries (the others are refused by their channel alone).
SWARM_PROTOCOLS = {type(protocol): kind for kind, protocol in PROTOCOLS.items() if protocol.channel}


@walks(*SWARM_PROTOCOLS)
@pytest.mark.parametrize("builtin", list(SWARM_PROTOCOLS), ids=lambda c: c.__name__)
async def test_message_protocols(builtin):
    async def drive(protocol):
        with mock.patch.dict(PROTOCOLS, {SWARM_PROTOCOLS[builtin]: protocol}):
            return await communication_turns()

    check(await walk(lambda cls: cls(), builtin, ["prepare", "send"], drive, base=MessageProtocol,
                     attributes=("name", "channel", "unsupported_reason")))


class AsExtension:
    """A built-in strategy offered as an extension: name() gives its name, the rest is the strategy's."""

    def __init__(self, strategy):
        self._strategy = strategy

    def name(self):
        return self._strategy.name

    def __getattr__(self, attribute):
        return getattr(self._strategy, attribute)


@walks(OrganizationExtensionRegistry)
async def test_organization_extension_registry():
    """The registry of strategy extensions the collaboration and consensus engines ask before their own tables."""

    def make(cls):
        registry = cls()
        registry.register_collaboration(AsExtension(COLLABORATION[0]()))
        registry.register_consensus(AsExtension(CONSENSUS[0]()))
        return registry

    async def drive(registry):
        collaborated = await drive_collaboration_strategy(COLLABORATION[0](), extensions=registry, table={})
        return collaborated + await drive_consensus_strategy(CONSENSUS[0](), extensions=registry, table={})

    areas = ("collaboration", "distribution", "consensus", "conflict", "communication", "policy")
    check(await walk(make, OrganizationExtensionRegistry,
                     [f"{verb}_{area}" for verb in ("register", "get") for area in areas], drive))


@walks(Histogram)
async def test_histogram(clock):
    """The duration guard records each timed block into the histogram it is handed."""

    async def drive(histogram):
        seen = []
        for elapsed, fails in ((0.25, False), (1.5, True), (0.0, False)):
            try:
                with measure_duration(None, "op", labels={"kind": "walk"}, histogram=histogram):
                    clock.advance(elapsed)
                    if fails:
                        raise LookupError("the block failed")
            except LookupError as e:
                seen.append(str(e))
            seen.append((histogram.count, round(histogram.value, 6), round(histogram.p50(), 6)))
        return seen

    check(await walk(lambda cls: cls("op", bounds=[100.0, 1000.0]), Histogram, ["record", "p50"], drive,
                     attributes=("count", "value")))


# ---- a cancellation token handed to the request pipeline ----------------------------------------------------


async def cancelled_run(token):
    """What the request pipeline answers for a request whose context carries `token`."""
    pipeline = build_pipeline(capability_registry())
    response = await pipeline.execute(REQUESTS[0], RuntimeContext("r1", "t", cancellation_token=token))
    return response.data, response.metadata.get("error")


class Deadline(CancellationToken):
    """A token of a user's that reads as cancelled once its deadline has passed (here: at once)."""

    @property
    def is_cancelled(self):
        return True


@walks(CancellationToken)
async def test_cancellation_token():
    """The pipeline asks a token whether it is cancelled through its `is_cancelled` (a property, so the
    walk's forms of operations do not apply): a user's property, on a subclass or patched onto the
    class, is what it reads."""
    cancelled = CancellationToken()
    cancelled.cancel()
    refused = await cancelled_run(cancelled)
    assert refused[1] and refused[1]["code"] == "REQUEST_CANCELLED", refused
    assert (await cancelled_run(CancellationToken()))[1] is None
    assert await cancelled_run(Deadline()) == refused
    with mock.patch.object(CancellationToken, "is_cancelled", property(lambda self: True)):
        assert await cancelled_run(CancellationToken()) == refused
        assert await cancelled_run(plain_subclass(CancellationToken)()) == refused
