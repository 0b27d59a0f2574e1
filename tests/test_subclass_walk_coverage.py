"""Every class a user may subclass and hand back to the package is walked, or left out for a stated reason.

tests/support/subclass_walk.py finds the classes (discover(): the implementations of the package's
interfaces, the classes shaped like an interface of their own area, and the classes a public
callable takes as an argument); the rows of the files in ROWS say which they walk (@walks):
tests/test_subclass_walk.py (providers, caches, middleware, evaluators, prediction, workflows),
tests/test_subclass_walk_knowledge.py, tests/test_subclass_walk_memory.py,
tests/test_subclass_walk_rag.py, tests/test_subclass_walk_agents.py (agent loops and tools),
tests/test_subclass_walk_mcp.py and tests/test_subclass_walk_services.py. A class found that no row
walks and that LEFT_OUT does not name fails here, so a class added to the package gets a row (a
drive of its family, kept by hand) or a reason; a reason for a class no longer found, or for one a
row walks, fails too, so the list only holds what is true.
"""
import importlib.util
import pathlib

from subclass_walk import WALKED, discover, dotted

ROWS = ["test_subclass_walk.py", "test_subclass_walk_knowledge.py", "test_subclass_walk_memory.py",
        "test_subclass_walk_rag.py", "test_subclass_walk_agents.py", "test_subclass_walk_mcp.py",
        "test_subclass_walk_services.py"]


def not_yet(family):
    return f"not walked yet: no row drives {family}"


HELD = ("no path of the package calls its operations: the class that takes it only holds it and hands it back "
        "(InMemoryOrganizationManager's getters, ModelRuntime._usage_tracker, PlanningRuntime._plan_optimizer)")
NO_CALLER = "no path of the package calls it: it is the application's to call"
BROWSER = "drives a browser through a library (playwright, camoufox, nodriver) that is not installed on this machine"
FACADE = "a facade the application calls: no path of the package takes one from a user"
MADE_PER_RUN = "made by the workflow runtime for each run: no path of the package takes one from a user"
MADE_PER_FUSION = ("made by the knowledge search for each fusion it runs, from the retrieval policy's settings: no path "
                   "of the package takes one from a user")
COUNTED_BY_HELD = ("counts only for the token usage tracker, which the model runtime holds and never calls: no path of "
                   "the package counts through it")
NO_CHANNEL = ("the protocol of a message type no channel carries: the communication runtime refuses the type with the "
              "protocol's channel and reason, and no path calls its operations")
KNOWLEDGE_HELD = ("held by the knowledge runtime, its search pipeline or its context builder, which never call it (the "
                  "search selects chunks with the source selector and the deduplicator, cites with the citation "
                  "generator, and opens no session)")
MADE_PER_SESSION = "made by the knowledge session manager, which no path of the package calls"
HANDED_TO_PLUGINS = ("handed to a plugin (the registrar made by the plugin manager for each plugin it registers, the "
                     "context by the application's host for on_load): no path of the package takes one from a user")
MADE_PER_RETRIEVAL = ("made from its steps by the knowledge retrieval strategy for each retrieval and by the fallback "
                      "chain when it is built; the resilience services record only holds one a user gives: no path of "
                      "the package calls a user's")
SETTINGS = "a settings record: the plugin permission checks read its fields, it has no operation to replace"
RECORD = ("a record an application hands the memory observability's operation log: the package reads its fields, "
          "it calls no operation of it")
TEMPLATE = ("a template: the tool runtime copies only its two thresholds into a breaker of its own for each tool, "
            "and no path calls the template's operations")

LEFT_OUT = {
    TEMPLATE: ["quarlo.tools.policy.CircuitBreaker"],
    RECORD: ["quarlo.memory.runtime.MemoryOperationResult"],
    KNOWLEDGE_HELD: [
        "quarlo.runtime.knowledge.context.session.InMemoryKnowledgeSessionManager",
        "quarlo.runtime.knowledge.integration.metrics.KnowledgeDomainMetrics",
        "quarlo.runtime.knowledge.policies.citation.DefaultCitationFormatter",
        "quarlo.runtime.knowledge.selection.ChunkSelector",
    ],
    MADE_PER_SESSION: ["quarlo.runtime.knowledge.context.session.KnowledgeSession"],
    NO_CHANNEL: ["quarlo.swarm.communication.protocols.event.EventProtocol",
                 "quarlo.swarm.communication.protocols.streaming.StreamingProtocol"],
    COUNTED_BY_HELD: ["quarlo.runtime.model.tokens.default.DefaultTokenCounter"],
    MADE_PER_FUSION: ["quarlo.runtime.knowledge.fusion.RRFFusion", "quarlo.runtime.knowledge.fusion.WeightedFusion"],
    MADE_PER_RUN: ["quarlo.runtime.workflow.engine.WorkflowControl"],
    not_yet("the service container, its providers and scopes"): [
        "quarlo.core.container.Container",
        "quarlo.core.di.providers.Provider",
        "quarlo.core.scope.Scope",
    ],
    MADE_PER_RETRIEVAL: ["quarlo.foundation.resilience.fallback_executor.FallbackExecutor"],
    BROWSER: [
        "quarlo.infrastructure.web.camoufox.CamoufoxScraper",
        "quarlo.infrastructure.web.nodriver.NodriverScraper",
        "quarlo.infrastructure.web.playwright.PlaywrightScraper",
    ],
    "walked by tests/infrastructure/web/test_duckduckgo.py (its client and its search, in the walk's first three forms)": [
        "quarlo.infrastructure.web.duckduckgo.DuckDuckGoSearch",
    ],
    HELD: [
        "quarlo.organization.context.in_memory.InMemoryOrganizationContextManager",
        "quarlo.organization.policy.in_memory.InMemoryOrganizationPolicyManager",
        "quarlo.organization.responsibility.in_memory.InMemoryResponsibilityManager",
        "quarlo.organization.security.in_memory.InMemoryOrganizationSecurityManager",
        "quarlo.runtime.model.tokens.tracker.TokenUsageTracker",
        "quarlo.runtime.planning.plan.PlanOptimizer",
    ],
    FACADE: [
        "quarlo.organization.manager_impl.InMemoryOrganizationManager",
        "quarlo.runtime.evaluation.runtime.EvaluationRuntime",
        "quarlo.runtime.planning.rag_runtime.RAGPlanningRuntime",
        "quarlo.runtime.planning.runtime.PlanningRuntime",
        "quarlo.runtime.reflection.runtime.ReflectionRuntime",
        "quarlo.runtime.workflow.runtime.WorkflowRuntime",
        "quarlo.swarm.manager_impl.InMemorySwarmManager",
    ],
    HANDED_TO_PLUGINS: ["quarlo.plugins.context.PluginContext", "quarlo.plugins.registration.Registrar"],
    SETTINGS: ["quarlo.plugins.permission.PermissionPolicy"],
    NO_CALLER: [
        "quarlo.memory.adapters.InMemoryAdapter",
        "quarlo.memory.retriever.MemoryRetriever",
        "quarlo.runtime.evaluation.confidence.assessor.InMemoryConfidenceAssessor",
        "quarlo.runtime.evaluation.metrics.cost_efficiency.CostEfficiencyMetric",
        "quarlo.runtime.evaluation.metrics.latency.LatencyMetric",
        "quarlo.runtime.evaluation.metrics.precision.PrecisionMetric",
        "quarlo.runtime.evaluation.metrics.recall.RecallMetric",
        "quarlo.runtime.evaluation.metrics.retrieval_quality.RetrievalQualityMetric",
        "quarlo.runtime.evaluation.metrics.success_rate.SuccessRateMetric",
        "quarlo.runtime.evaluation.metrics.token_efficiency.TokenEfficiencyMetric",
        "quarlo.runtime.evaluation.metrics.tool_efficiency.ToolEfficiencyMetric",
        "quarlo.runtime.evaluation.recommendation.generator.InMemoryRecommendationGenerator",
        "quarlo.runtime.evaluation.report.generator.InMemoryReportGenerator",
        "quarlo.runtime.evaluation.scoring.composite.CompositeScorer",
        "quarlo.runtime.evaluation.scoring.multi_criteria.MultiCriteriaScorer",
        "quarlo.runtime.evaluation.scoring.weighted.WeightedScorer",
        "quarlo.runtime.knowledge.community.detector.LouvainCommunityDetector",
        "quarlo.runtime.planning.strategies.DAGStrategy",
        "quarlo.runtime.planning.strategies.SequentialStrategy",
        "quarlo.speech.vad.EnergyVAD",
        "quarlo.swarm.communication.queue_impl.InMemoryMessageQueue",
    ],
}


def load_rows():
    """The row modules, loaded so that their @walks marks are in WALKED whatever else the run collected."""
    here = pathlib.Path(__file__).parent
    for name in ROWS:
        spec = importlib.util.spec_from_file_location(f"_walk_rows_{name[:-3]}", here / name)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)


def test_every_class_found_is_walked_or_left_out_for_a_reason():
    load_rows()
    found = {dotted(cls): why for cls, why in discover().items()}
    walked = {dotted(cls) for cls in WALKED}
    reasons = {name: reason for reason, names in LEFT_OUT.items() for name in names}
    unwalked = {name: why for name, why in found.items() if name not in walked and name not in reasons}
    assert not unwalked, ("classes found that no row walks and LEFT_OUT does not name (give each a row, or a "
                          f"reason): {unwalked}")
    stale = sorted(name for name in reasons if name not in found)
    assert not stale, f"LEFT_OUT names classes discover() no longer finds: {stale}"
    both = sorted(name for name in reasons if name in walked)
    assert not both, f"LEFT_OUT names classes a row walks: {both}"


def test_discovery_finds_the_families_it_is_for():
    """The three ways a class is found, each with one class it must find."""
    found = {dotted(cls): why for cls, why in discover().items()}
    assert found["quarlo.runtime.workflow.checkpoint.SQLiteCheckpointManager"].startswith("implements ")
    assert found["quarlo.runtime.reflection.analyzers.chain.ChainAnalyzer"].startswith("shaped like ")
    assert found["quarlo.events.emitter.EventEmitter"] == "taken by a public callable"
    assert not any(name.startswith("quarlo.testing.") for name in found)
