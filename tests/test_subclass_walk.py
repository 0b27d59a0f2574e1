"""The package calls a user's object through its own methods.

For each class of the package that a user may subclass and hand back to it, the package's main path
over that object is driven three times (tests/support/subclass_walk.py): over the built-in class,
over a subclass whose every interface operation records the call and calls super(), and over a
stand-in that has only the interface's operations around a built-in instance. Every operation the
stand-in receives, the subclass's overrides receive too, at least as often; and the three runs give
the same result. A shortcut to the built-in's own code, or an optional operation the subclass only
inherits, fails the first; a path that asks a duck-typed collaborator for more than the interface
fails the second or the third.

The rows here walk the model providers, the caches and the tools under an agent over a loopback chat
model, the middleware and the evaluators, the prediction ledger (its stores, comparators and lesson
gate) and the workflows (checkpoint stores, node executors, edge routers, engine, registry). The other
rows are in tests/test_subclass_walk_knowledge.py, _memory.py, _rag.py, _agents.py, _mcp.py and
_services.py; what the rows files share is in tests/support/walk_rows.py.
"""
import datetime as dt
import functools
import itertools

import pytest

from subclass_walk import walks
from walk_rows import chat_model  # noqa: F401  (a fixture)
from walk_rows import (Embedder, walk, check, row_classes, knowledge_stores, ingest_and_search, multiply, add,
                       agent_turns, chat_provider, gemini_at, drive_tool, TOOL, TOOL_ATTRIBUTES, Step, Services,
                       NODE_KINDS, service_run, PerRun, model_runtime)

from quarlo.core.types import Message
from quarlo.embedding.openai import OpenAIEmbedding
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.foundation.cache.provider import CacheProvider
from quarlo.middleware.base import Middleware
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.observability.middleware.observability import ObservabilityMiddleware
from quarlo.providers.base import LLMProvider
from quarlo.providers.anthropic import AnthropicProvider
from quarlo.providers.gemini import GeminiProvider
from quarlo.providers.openai_compat import OllamaProvider, OpenAICompatibleProvider, OpenRouterProvider
from quarlo.providers.resilience import CachingProvider, FallbackProvider, RateLimitedProvider
from quarlo.rag.cache import RAGCacheIntegration
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.evaluation import (
    EvaluationRequest,
    EvaluationRuntime,
    ExecutionResult,
    InMemoryEvaluatorRegistry,
)
from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager
from quarlo.runtime.evaluation.registry.evaluation_registry import InMemoryEvaluationRegistry
from quarlo.runtime.evaluation.registry.strategy_registry import InMemoryStrategyRegistry
from quarlo.runtime.evaluation.evaluators import (
    AutomaticEvaluator,
    ContextRelevanceEvaluator,
    FaithfulnessEvaluator,
    GoalEvaluator,
    HumanFeedbackEvaluator,
    KnowledgeQualityEvaluator,
    MemoryQualityEvaluator,
    PlanEvaluator,
    ResponseEvaluator,
    ToolResultEvaluator,
    WorkflowEvaluator,
)
from quarlo.runtime.evaluation.interfaces.evaluator import EvaluatorInterface
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan
from quarlo.runtime.prediction.comparators import (
    ComparatorRegistry,
    ExactComparator,
    NumericComparator,
    SetOverlapComparator,
    builtin_comparators,
)
from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
from quarlo.runtime.prediction.lesson import (ContradictionChecker, LessonCandidate, LessonGate, LessonSink,
                                              LessonSubject)
from quarlo.runtime.prediction import ContradictionEvidence, ContradictionVerdict, PredictionErrorKind
from quarlo.runtime.prediction.runtime import PredictionRuntime
from quarlo.runtime.prediction.sqlite import SQLitePredictionStore
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, WorkflowDefinition, WorkflowRequest
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge
from quarlo.runtime.workflow.interfaces import (WorkflowCheckpointInterface, WorkflowEdgeInterface, WorkflowNodeInterface,
                                                WorkflowRegistryInterface)
from quarlo.runtime.workflow.nodes import ModelNode
from quarlo.runtime.workflow.nodes.decision import DecisionNode
from quarlo.runtime.workflow.nodes.prompt import PromptNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.tools.base import Tool
from quarlo.tools.builtin import CalculatorTool
from quarlo.tools.decorator import FunctionTool


# ---- providers, caches and tools: an agent over a loopback chat model -----------------------------


async def drive_wrapped_provider(provider, url):
    return await agent_turns(provider)


async def model_turns(provider):
    """An answer and a stream through the model runtime, which hands the provider the request's messages."""
    runtime = ModelRuntime()
    runtime._metadata_registry.register(ModelInfo("m", provider="p", capabilities=[ModelCapability.CHAT],
                                                  provider_model_id="m"))
    answer = await runtime.execute(ModelRequest("r1", messages=[ChatMessage(MessageRole.USER, "hello")]),
                                   provider=provider)
    chunks = [c.delta async for c in runtime.stream(ModelRequest("r2", messages=[ChatMessage(MessageRole.USER, "hi")]),
                                                    provider=provider)]
    return [(answer.content, answer.usage and answer.usage.total_tokens), chunks]


async def drive_vendor(provider, url):
    """A vendor adapter under the agent loops and the model runtime, bare and inside each wrapper."""
    seen = await agent_turns(provider) + await model_turns(provider)
    for wrapper in (FallbackProvider([provider]), RateLimitedProvider(provider, min_interval=0),
                    CachingProvider(provider)):
        result = await AgentRuntime(provider=wrapper, tools=[multiply, add]).execute(
            AgentRequest("tool", "What are 6*7 and 0.5+0.25?", conversation_id="w"))
        seen.append((type(wrapper).__name__, result.output, await wrapper.complete("hello"),
                     [piece async for piece in wrapper.stream("hey there")]))
    return seen


async def drive_provider(provider, url):
    seen = await drive_vendor(provider, url)
    seen.append(await OpenAIEmbedding(provider=provider).batch(["apt", "debian", "mirror"]))
    seen.append(await OpenAIEmbedding(provider=provider).embed("apt"))
    return seen


async def drive_cache(cache, url):
    provider = CachingProvider(chat_provider(url), cache=cache)
    seen = []
    for _ in range(2):
        seen.append((await provider.chat([Message(role="user", content="hi")])).text)
        seen.append(await provider.complete("hello"))
    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(), cache_provider=cache)
    seen += await ingest_and_search(runtime, strategies=("hybrid", "hybrid"))
    rag = RAGCacheIntegration(cache)

    async def retrieve():
        return [query.upper() for query in ("apt", "mirror")]

    for tenant in ("t1", "t1", "t2"):
        seen.append(await rag.get_or_retrieve("apt mirror", retrieve, top_k=2, tenant=tenant))
    return seen


PROVIDER = ["complete", "conversation", "chat", "embed", "batch", "stream"]
CACHE = ["get", "set", "delete", "exists", "clear", "delete_prefix"]

AGENT_ROWS = [
    pytest.param(lambda cls, url: cls("sk-test", model="m", base_url=url, embedding_model="e"),
                 OpenAICompatibleProvider, PROVIDER, LLMProvider, (), drive_provider, id="provider-openai-compatible"),
    pytest.param(lambda cls, url: cls("sk-test", model="m", base_url=url, embedding_model="e"),
                 OpenAICompatibleProvider, PROVIDER + ["embed_many"], LLMProvider, (), drive_provider,
                 id="provider-openai-compatible-batching"),
    pytest.param(lambda cls, url: cls(base_url=url, model="m", embedding_model="e"), OllamaProvider, PROVIDER,
                 LLMProvider, (), drive_provider, id="provider-ollama"),
    pytest.param(lambda cls, url: cls("sk-or", model="m", base_url=url, embedding_model="e"), OpenRouterProvider,
                 PROVIDER, LLMProvider, (), drive_provider, id="provider-openrouter"),
    pytest.param(lambda cls, url: cls("sk-ant", model="m", base_url=url), AnthropicProvider, PROVIDER, LLMProvider,
                 (), drive_vendor, id="provider-anthropic"),
    pytest.param(gemini_at, GeminiProvider, PROVIDER, LLMProvider, (), drive_vendor, id="provider-gemini"),
    pytest.param(lambda cls, url: cls([chat_provider(url)]), FallbackProvider, PROVIDER, LLMProvider, (),
                 drive_wrapped_provider, id="provider-fallback"),
    pytest.param(lambda cls, url: cls(chat_provider(url), min_interval=0), RateLimitedProvider, PROVIDER, LLMProvider,
                 (), drive_wrapped_provider, id="provider-rate-limited"),
    pytest.param(lambda cls, url: cls(chat_provider(url)), CachingProvider, PROVIDER, LLMProvider, (),
                 drive_wrapped_provider, id="provider-caching"),
    pytest.param(lambda cls, url: cls(), CalculatorTool, TOOL, Tool, TOOL_ATTRIBUTES, drive_tool,
                 id="tool-calculator"),
    pytest.param(lambda cls, url: cls(), type(multiply), TOOL, Tool, TOOL_ATTRIBUTES, drive_tool,
                 id="tool-function"),
]


@walks(*row_classes(AGENT_ROWS), FunctionTool)  # type(multiply) is the FunctionTool @tool made
@pytest.mark.parametrize("make, builtin, methods, base, attributes, drive", AGENT_ROWS)
async def test_providers_and_tools(make, builtin, methods, base, attributes, drive, chat_model):
    # The model runtime streams from an LLMProvider by prompt and from any other provider by messages: a
    # duck-typed adapter is registered as an LLMProvider to be spoken to as one.
    helpers = (LLMProvider,) if base is LLMProvider else ()
    check(await walk(lambda cls: make(cls, chat_model), builtin, methods, functools.partial(drive, url=chat_model),
                     base=base, attributes=attributes, helpers=helpers))


@walks(MemoryCache)
async def test_caches(chat_model):
    check(await walk(lambda cls: cls(), MemoryCache, CACHE, functools.partial(drive_cache, url=chat_model),
                     base=CacheProvider))


# ---- middleware and evaluators --------------------------------------------------------------------


async def drive_middleware(middleware, url):
    pipeline = MiddlewarePipeline()
    pipeline.add(middleware)

    async def handler(request):
        return {"answered": request["q"]}

    seen = [await pipeline.execute({"q": 1}, handler), await pipeline.execute({"q": 2}, handler)]
    agent = AgentRuntime(provider=chat_provider(url), middleware=pipeline)
    result = await agent.execute(AgentRequest("chat", "hello", conversation_id="m1"))
    seen.append((str(result.status), result.output))
    return seen


async def drive_pipeline(pipeline, url):
    pipeline.add(ObservabilityMiddleware())
    agent = AgentRuntime(provider=chat_provider(url), middleware=pipeline)
    result = await agent.execute(AgentRequest("chat", "hello", conversation_id="m1"))
    workflow = await step_workflow(middleware=pipeline)
    return [(str(result.status), result.output), workflow]


@walks(ObservabilityMiddleware, MiddlewarePipeline)
async def test_middleware(chat_model):
    check(await walk(lambda cls: cls(), ObservabilityMiddleware, ["process"],
                     functools.partial(drive_middleware, url=chat_model), base=Middleware))
    check(await walk(lambda cls: cls(), MiddlewarePipeline, ["add", "remove", "execute"],
                     functools.partial(drive_pipeline, url=chat_model), attributes=("middleware",)))


EVALUATED = ExecutionResult(output={"response": "Apt keeps package lists; run apt update first.",
                                    "answer": "Apt keeps package lists.", "contexts": ["Apt keeps package lists."],
                                    "goal": "explain apt", "tool_results": [{"success": True}], "plan": ["a", "b"]},
                            success=True, duration_ms=12.0)


JUDGED = {"question": "What does Apt keep?", "human_feedback_score": 0.5, "human_rating": 4}


async def drive_evaluator(evaluator):
    registry = InMemoryEvaluatorRegistry()
    registry.register("mine", evaluator)
    runtime = EvaluationRuntime(evaluator_registry=registry)
    seen = []
    for kind in list(evaluator.supported_types)[:2]:
        result = await runtime.evaluate(EvaluationRequest(execution_id="e1", execution_result=EVALUATED,
                                                          evaluation_type=kind, metadata=JUDGED))
        seen.append((str(result.status), dict(result.scores), result.overall_score))
    return seen


EVALUATORS = [ResponseEvaluator, GoalEvaluator, PlanEvaluator, ToolResultEvaluator, KnowledgeQualityEvaluator,
              AutomaticEvaluator, WorkflowEvaluator, MemoryQualityEvaluator]


@walks(*EVALUATORS, HumanFeedbackEvaluator)
@pytest.mark.parametrize("builtin", EVALUATORS + [HumanFeedbackEvaluator], ids=lambda c: c.__name__)
async def test_evaluators(builtin):
    check(await walk(lambda cls: cls(), builtin, ["evaluate"], drive_evaluator, base=EvaluatorInterface,
                     attributes=("name", "supported_types")))


@walks(FaithfulnessEvaluator, ContextRelevanceEvaluator)
@pytest.mark.parametrize("builtin", [FaithfulnessEvaluator, ContextRelevanceEvaluator], ids=lambda c: c.__name__)
async def test_judge_evaluators(builtin, chat_model):
    check(await walk(lambda cls: cls(chat_provider(chat_model)), builtin, ["evaluate"], drive_evaluator,
                     base=EvaluatorInterface, attributes=("name", "supported_types")))


def drive_evaluation_part(keyword):
    async def drive(part):
        runtime = EvaluationRuntime(**{keyword: part})
        seen = []
        for execution, kind in (("e1", "response"), ("e1", "goal"), ("e2", "plan")):
            result = await runtime.evaluate(EvaluationRequest(execution_id=execution, execution_result=EVALUATED,
                                                              evaluation_type=kind, metadata=JUDGED))
            seen.append((str(result.status), dict(result.scores), result.overall_score))
            seen.append(runtime.get_evaluation(result.evaluation_id) is not None)
        seen.append([(r.execution_id, str(r.evaluation_type)) for r in runtime.list_evaluations()])
        seen.append([str(r.evaluation_type) for r in runtime.list_evaluations("e1", "goal")])
        return seen

    return drive


REGISTRY = ["register", "get", "list_names", "has", "all"]


@walks(InMemoryEvaluationRegistry, InMemoryStrategyRegistry, InMemoryEvaluatorRegistry,
       InMemoryEvaluationHistoryManager, InMemoryEvaluationPolicyManager)
@pytest.mark.parametrize("builtin, keyword, methods", [
    (InMemoryEvaluationRegistry, "evaluation_registry", REGISTRY + ["remove", "count"]),
    (InMemoryStrategyRegistry, "strategy_registry", REGISTRY),
    (InMemoryEvaluatorRegistry, "evaluator_registry", REGISTRY),
    (InMemoryEvaluationHistoryManager, "history_manager", ["store", "get", "list_by_execution", "clear"]),
    (InMemoryEvaluationPolicyManager, "policy_manager", ["get_policies", "update_policies", "should_evaluate",
                                                         "record_evaluation", "get_evaluation_count", "reset"]),
], ids=lambda v: v if isinstance(v, str) else "")
async def test_evaluation_registries_and_managers(builtin, keyword, methods):
    check(await walk(lambda cls: cls(), builtin, methods, drive_evaluation_part(keyword)))


async def drive_judge_provider(provider, url):
    runtime = EvaluationRuntime(judge_provider=provider)
    seen = []
    for kind in ("response", "knowledge_quality"):
        result = await runtime.evaluate(EvaluationRequest(execution_id="e1", execution_result=EVALUATED,
                                                          evaluation_type=kind, metadata=JUDGED))
        seen.append((str(result.status), dict(result.scores), result.overall_score))
    return seen


async def test_judge_provider(chat_model):
    check(await walk(lambda cls: cls("sk-test", model="m", base_url=chat_model), OpenAICompatibleProvider, PROVIDER,
                     functools.partial(drive_judge_provider, url=chat_model), base=LLMProvider))


# ---- the prediction ledger's stores ---------------------------------------------------------------

T0 = dt.datetime(2026, 5, 1, 12, 0)


async def drive_prediction_store(store, comparators=None, falsifier=Falsifier("exact", "up", None, ("application",)),
                                 actuals=("up", "down")):
    now = [T0]
    runtime = PredictionRuntime(store, comparators or builtin_comparators(), clock=lambda: now[0])
    plans = [PredictionPlan("will it rise?", "it rises", falsifier, T0 + dt.timedelta(hours=6), "ann",
                            basis=(BasisRef("doc", str(i)),)) for i in range(3)]
    ids = [(await runtime.predict(plan, tenant="t1")).prediction.id for plan in plans]
    now[0] += dt.timedelta(hours=1)
    settled = await runtime.settle(ids[0], actual=actuals[0], observer="bob", operation_id="e1", tenant="t1")
    wrong = await runtime.settle(ids[1], actual=actuals[1], observer="bob", operation_id="e2", tenant="t1")
    abandoned = await runtime.abandon(ids[2], reason="moot", tenant="t1")
    now[0] += dt.timedelta(hours=8)
    seen = [(str(v.status), str(v.verdict), v.evidence_count) for v in (settled, wrong, abandoned)]
    seen.append(sorted((str(v.status), str(v.verdict)) for v in await runtime.list(tenant="t1")))
    seen.append(len(await runtime.due(before=now[0], tenant="t1")))
    seen.append([(str(e.grade), e.observer) for e in await runtime.evidence(ids[0], tenant="t1")])
    seen.append(str((await runtime.get(ids[1], tenant="t1")).verdict))
    return seen


PREDICTION = ["put", "get", "list_by_status", "abandon", "list_due", "append_evidence", "list_evidence", "namespaces"]


@walks(InMemoryPredictionStore, SQLitePredictionStore)
@pytest.mark.parametrize("builtin", [InMemoryPredictionStore, SQLitePredictionStore], ids=lambda c: c.__name__)
async def test_prediction_stores(builtin, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())

    def make(cls):
        return cls() if builtin is InMemoryPredictionStore else cls(next(paths))

    check(await walk(make, builtin, PREDICTION, drive_prediction_store,
                     attributes=("durable", "supports_calibration_persistence")))


@walks(ExactComparator, NumericComparator, SetOverlapComparator)
@pytest.mark.parametrize("builtin, falsifier, actuals", [
    (ExactComparator, Falsifier("exact", "up", None, ("application",)), ("up", "down")),
    (NumericComparator, Falsifier("numeric", "3.0", 0.5, ("application",)), ("3.2", "9")),
    (SetOverlapComparator, Falsifier("set_overlap", "apt|debian", None, ("application",)), ("apt", "mirror")),
], ids=lambda v: v.__name__ if isinstance(v, type) else "")
async def test_prediction_comparators(builtin, falsifier, actuals):
    async def drive(comparator):
        comparators = ComparatorRegistry()
        for kind in (ExactComparator, NumericComparator, SetOverlapComparator):
            comparators.register(comparator if kind is builtin else kind())
        return await drive_prediction_store(InMemoryPredictionStore(), comparators, falsifier, actuals)

    check(await walk(lambda cls: cls(), builtin, ["decide"], drive, attributes=("name", "reachable_verdicts")))


@walks(ComparatorRegistry)
async def test_comparator_registry():
    def make(cls):
        registry = cls()
        for kind in (ExactComparator, NumericComparator, SetOverlapComparator):
            registry.register(kind())
        return registry

    async def drive(registry):
        return await drive_prediction_store(InMemoryPredictionStore(), registry)

    check(await walk(make, ComparatorRegistry, ["register", "resolve", "names"], drive))


# ---- the prediction lesson gate's sink and contradiction checker ------------------------------------


class PassingChecker(ContradictionChecker):
    """A checker that finds no contradiction."""

    async def check(self, candidate, *, tenant=None):
        return ContradictionEvidence(ContradictionVerdict.PASSED, (), ())


class MemorySink(LessonSink):
    """A sink that files each lesson under a numbered id."""

    def __init__(self):
        self.lessons = []

    async def record(self, lesson, category, tenant, *, derived_from=None, source_reliability=None):
        self.lessons.append((lesson, str(category), tenant, derived_from, source_reliability))
        return f"lesson-{len(self.lessons)}"


async def settled_views():
    """Views of predictions settled right, each of its own reference class, and one settled wrong."""
    runtime = PredictionRuntime(InMemoryPredictionStore(), builtin_comparators(), clock=lambda: T0)
    falsifier = Falsifier("exact", "up", None, ("application",))
    views = []
    for i, actual in enumerate(("up", "up", "up", "down")):
        plan = PredictionPlan("will it rise?", "it rises", falsifier, T0 + dt.timedelta(hours=6), "ann",
                              basis=(BasisRef("doc", str(i)),), reference_class=f"c{i % 3}")
        made = await runtime.predict(plan, tenant="t1")
        views.append(await runtime.settle(made.prediction.id, actual=actual, observer="bob", operation_id=f"e{i}",
                                          tenant="t1"))
    return views


def drive_lesson_gate(keyword):
    async def drive(part):
        views = await settled_views()
        parts = {"sink": MemorySink(), "checker": PassingChecker(), keyword: part}
        gate = LessonGate(parts["sink"], parts["checker"], min_support=2)
        seen = []
        for candidate in (LessonCandidate("rises hold", "t1", LessonSubject.SUCCESS),
                          LessonCandidate("rises fail", "t1", LessonSubject.ERROR,
                                          PredictionErrorKind.WRONG_HYPOTHESIS),
                          LessonCandidate("rises hold", "t2", LessonSubject.SUCCESS)):
            result = await gate.evaluate(candidate, views)
            seen.append((result.promoted, str(result.reason), result.lesson_id, result.independent_support))
        return seen

    return drive


@walks(LessonSink, ContradictionChecker)
@pytest.mark.parametrize("declared, user_class, method, keyword", [(LessonSink, MemorySink, "record", "sink"),
                                                                   (ContradictionChecker, PassingChecker, "check",
                                                                    "checker")],
                         ids=["sink", "checker"])
async def test_lesson_gate_collaborators(declared, user_class, method, keyword):
    """The sink and the checker are declarations an application implements (they answer nothing the gate
    accepts): the walk's forms replace a user's implementation, and the gate must call what replaced it."""
    assert issubclass(user_class, declared)
    check(await walk(lambda cls: cls(), user_class, [method], drive_lesson_gate(keyword), base=declared))


# ---- workflows: checkpoint stores and node executors ----------------------------------------------


def workflow_result(result):
    return (str(result.status), result.output, result.nodes_executed, result.nodes_succeeded,
            result.error and result.error.message)


async def step_workflow(checkpoints=None, executor=None, nodes=None, middleware=None, input=None):
    engine = WorkflowEngine()
    engine.register_executor(Step())
    if executor is not None:
        engine.register_executor(executor)
    runtime = WorkflowRuntime(checkpoint_manager=checkpoints, engine=engine, middleware=middleware)
    nodes = nodes or [NodeDefinition("a", "step"), NodeDefinition("b", "step")]
    edges = [EdgeDefinition(a.name, b.name) for a, b in zip(nodes, nodes[1:])]
    await runtime.register_workflow(WorkflowDefinition("wf", "1.0", "", nodes, edges))
    result = await runtime.execute(WorkflowRequest("wf", input=input or {"name": "Ann"},
                                                   metadata={"workflow_id": "run-1"}))
    return workflow_result(result)


async def drive_checkpoints(store):
    seen = [await step_workflow(checkpoints=store)]
    latest = await store.load_latest("run-1")
    seen.append(latest and (latest["status"], sorted(latest["node_outputs"])))
    return seen


CHECKPOINT = ["save_checkpoint", "load_checkpoint", "load_latest", "delete_checkpoints"]


@walks(InMemoryCheckpointManager, SQLiteCheckpointManager)
@pytest.mark.parametrize("builtin", [
    InMemoryCheckpointManager,
    SQLiteCheckpointManager,
], ids=lambda c: c.__name__)
async def test_checkpoint_stores(builtin, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())

    def make(cls):
        return cls() if builtin is InMemoryCheckpointManager else cls(next(paths))

    check(await walk(make, builtin, CHECKPOINT, drive_checkpoints, base=WorkflowCheckpointInterface))


def drive_node(node_type, config):
    async def drive(executor):
        nodes = [NodeDefinition("a", "step"), NodeDefinition("n", node_type, dict(config))]
        return await step_workflow(executor=executor, nodes=nodes, input={"name": "Ann", "x": 3})

    return drive


@walks(DecisionNode, PromptNode)
@pytest.mark.parametrize("builtin, node_type, config", [
    (DecisionNode, "decision", {"condition": "x > 2"}),
    (PromptNode, "prompt", {"template": "Hello {name}"}),
], ids=["decision", "prompt"])
async def test_node_executors(builtin, node_type, config):
    check(await walk(lambda cls: cls(), builtin, ["execute", "validate"], drive_node(node_type, config),
                     base=WorkflowNodeInterface, attributes=("node_type",)))


@walks(*NODE_KINDS)
@pytest.mark.parametrize("kind", NODE_KINDS, ids=lambda c: c.__name__)
async def test_node_executors_with_services(kind, chat_model):
    runs = PerRun()

    def build(cls):
        services = Services(chat_model)
        return cls(**services.arguments[kind]), services

    async def drive(executor):
        services = runs[-1]
        return await service_run(services, services.engine, executor)

    check(await walk(runs.make(build), kind, ["execute", "validate"], drive, base=WorkflowNodeInterface,
                     attributes=("node_type",)))


@walks(SuccessEdge, FailureEdge, ConditionEdge)
@pytest.mark.parametrize("kind", [SuccessEdge, FailureEdge, ConditionEdge], ids=lambda c: c.__name__)
async def test_edge_routers(kind, chat_model):
    async def drive(router):
        routers = {"success": SuccessEdge(), "failure": FailureEdge(), "condition": ConditionEdge()}
        routers[router.type] = router
        services = Services(chat_model, routers=routers)
        return await service_run(services, services.engine)

    check(await walk(lambda cls: cls(), kind, ["evaluate"], drive, base=WorkflowEdgeInterface, attributes=("type",)))


@walks(ModelRuntime)
async def test_model_runtime(chat_model):
    async def drive(models):
        services = Services(chat_model)
        walked = ModelNode(provider=chat_provider(chat_model), models=models)
        return await service_run(services, services.engine, walked)

    check(await walk(model_runtime, ModelRuntime, ["execute", "stream", "batch", "list_models", "get_model_info",
                                                   "supports_streaming"], drive))


@walks(WorkflowEngine)
async def test_workflow_engine(chat_model):
    async def drive(engine):
        return await service_run(Services(chat_model, engine=engine), engine)

    # The runtime reads the engine's executors to add the map and sub-workflow ones it lacks.
    check(await walk(lambda cls: cls(), WorkflowEngine,
                     ["execute_workflow", "execute_node", "route_edge", "_run_node", "register_executor"], drive,
                     attributes=("_node_executors",)))


@walks(InMemoryWorkflowRegistry)
async def test_workflow_registry(chat_model):
    async def drive(registry):
        services = Services(chat_model)
        services.registry = services.arguments[SubworkflowNode]["registry"] = registry
        seen = [await service_run(services, services.engine)]
        return seen + [[(d.name, d.version) for d in await registry.list_workflows()]]

    check(await walk(lambda cls: cls(), InMemoryWorkflowRegistry, ["register", "get", "list_workflows"], drive,
                     base=WorkflowRegistryInterface))
