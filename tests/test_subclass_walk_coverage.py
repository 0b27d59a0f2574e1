"""Every class a user may subclass and hand back to the package is walked, or left out for a stated reason.

tests/support/subclass_walk.py finds the classes (discover(): the implementations of the package's
interfaces, the classes shaped like an interface of their own area, and the classes a public
callable takes as an argument); the rows of tests/test_subclass_walk.py and
tests/test_subclass_walk_services.py say which they walk (@walks). A class found that no row walks
and that LEFT_OUT does not name fails here, so a class added to the package gets a row (a drive of
its family, kept by hand) or a reason; a reason for a class no longer found, or for one a row walks,
fails too, so the list only holds what is true.
"""
import importlib.util
import pathlib

from subclass_walk import WALKED, discover, dotted

ROWS = ["test_subclass_walk.py", "test_subclass_walk_services.py"]


def not_yet(family):
    return f"not walked yet: no row drives {family}"


HELD = ("no path of the package calls its operations: the class that takes it only holds it and hands it back "
        "(InMemoryOrganizationManager's getters, ModelRuntime._usage_tracker, PlanningRuntime._plan_optimizer)")
NO_CALLER = "no path of the package calls it: it is the application's to call"
BROWSER = "drives a browser through a library (playwright, camoufox, nodriver) that is not installed on this machine"
FACADE = "a facade the application calls: no path of the package takes one from a user"
MADE_PER_RUN = "made by the workflow runtime for each run: no path of the package takes one from a user"

LEFT_OUT = {
    MADE_PER_RUN: ["quarlo.runtime.workflow.engine.WorkflowControl"],
    not_yet("the capability registry (its strategies have a row)"): [
        "quarlo.capabilities.registry.CapabilityRegistry",
    ],
    not_yet("the service container, its providers and scopes"): [
        "quarlo.core.container.Container",
        "quarlo.core.di.providers.Provider",
        "quarlo.core.scope.Scope",
    ],
    not_yet("the Gemini embedding adapter"): [
        "quarlo.embedding.gemini.GeminiEmbedding",
    ],
    not_yet("the resilience kit's breakers, fallback executor and registry"): [
        "quarlo.foundation.resilience.circuit_breaker.CircuitBreaker",
        "quarlo.foundation.resilience.fallback_executor.FallbackExecutor",
        "quarlo.foundation.resilience.registry.CircuitBreakerRegistry",
    ],
    not_yet("the web fetcher and its cache"): [
        "quarlo.infrastructure.web.cache.WebCache",
        "quarlo.infrastructure.web.fetcher.WebFetcher",
    ],
    BROWSER: [
        "quarlo.infrastructure.web.camoufox.CamoufoxScraper",
        "quarlo.infrastructure.web.nodriver.NodriverScraper",
        "quarlo.infrastructure.web.playwright.PlaywrightScraper",
    ],
    "walked by tests/infrastructure/web/test_duckduckgo.py (its client and its search, in the walk's first three forms)": [
        "quarlo.infrastructure.web.duckduckgo.DuckDuckGoSearch",
    ],
    not_yet("the RAG orchestrator's retrieval adapters"): [
        "quarlo.interfaces.rag.adapters.knowledge.KnowledgeRetrieverAdapter",
        "quarlo.interfaces.rag.adapters.memory.MemoryRetrieverAdapter",
        "quarlo.interfaces.rag.adapters.web.ScrapingRetrieverAdapter",
        "quarlo.interfaces.rag.adapters.web.WebRetrieverAdapter",
    ],
    not_yet("the standalone MCP client, its transport and its tool provider"): [
        "quarlo.mcp.protocol.MCPClient",
        "quarlo.mcp.provider.MCPToolProvider",
        "quarlo.mcp.stdio.StdioTransport",
    ],
    not_yet("the memory store's adapters, repositories, retriever and access policy"): [
        "quarlo.memory.adapters.InMemoryAdapter",
        "quarlo.memory.repositories.MemoryWriteRepository",
        "quarlo.memory.repository.MemoryRepository",
        "quarlo.memory.retriever.MemoryRetriever",
        "quarlo.memory.runtime.MemoryOperationResult",
        "quarlo.memory.tenant.MemoryAccessPolicy",
    ],
    not_yet("the memory compressors (the search pipeline's and RAG post-processing's compress step)"): [
        "quarlo.memory.compressor.ContextCompressor",
        "quarlo.memory.compressor.DeduplicateStrategy",
        "quarlo.memory.compressor.HybridCompression",
        "quarlo.memory.compressor.PriorityStrategy",
        "quarlo.memory.compressor.TruncateStrategy",
    ],
    not_yet("the memory runtime's pipelines and their registry (MemoryRuntime over a PipelineRegistry)"): [
        "quarlo.memory.pipeline.archive.ArchivePipeline",
        "quarlo.memory.pipeline.consolidate.ConsolidationPipeline",
        "quarlo.memory.pipeline.delete.DeletePipeline",
        "quarlo.memory.pipeline.feedback.FeedbackPipeline",
        "quarlo.memory.pipeline.instrumented.InstrumentedPipeline",
        "quarlo.memory.pipeline.navigate.NavigatePipeline",
        "quarlo.memory.pipeline.registry.PipelineRegistry",
        "quarlo.memory.pipeline.restore.RestorePipeline",
        "quarlo.memory.pipeline.search.SearchPipeline",
        "quarlo.memory.pipeline.store.StorePipeline",
        "quarlo.memory.pipeline.update.UpdatePipeline",
    ],
    not_yet("the metrics histograms"): [
        "quarlo.observability.metrics.histograms.Histogram",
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
        "quarlo.swarm.manager_impl.InMemorySwarmManager",
    ],
    not_yet("the plugin context, permission policy and registrar"): [
        "quarlo.plugins.context.PluginContext",
        "quarlo.plugins.permission.PermissionPolicy",
        "quarlo.plugins.registration.Registrar",
    ],
    not_yet("the provider registry"): [
        "quarlo.providers.registry.ProviderRegistry",
    ],
    not_yet("the agentic RAG loop's query expanders and relevance grader"): [
        "quarlo.rag.expansion.HyDEExpander",
        "quarlo.rag.expansion.MultiQueryExpander",
        "quarlo.rag.expansion.StepBackExpander",
        "quarlo.rag.relevance.LLMRelevanceGrader",
    ],
    not_yet("the agent runtime and its conversation manager (taken by nodes, delegation and voice)"): [
        "quarlo.runtime.agent.conversation.InMemoryConversationManager",
        "quarlo.runtime.agent.runtime.AgentRuntime",
    ],
    not_yet("the agent loops (AgentRuntime's loop table)"): [
        "quarlo.runtime.agent.loops.calling.tool.ToolCallingLoop",
        "quarlo.runtime.agent.loops.chat.ChatLoop",
        "quarlo.runtime.agent.loops.react.ReActLoop",
        "quarlo.runtime.agent.loops.swarm.SwarmLoop",
    ],
    not_yet("a cancellation token handed to long operations"): [
        "quarlo.runtime.cancellation.CancellationToken",
    ],
    NO_CALLER: [
        "quarlo.runtime.evaluation.confidence.assessor.InMemoryConfidenceAssessor",
        "quarlo.runtime.planning.strategies.DAGStrategy",
        "quarlo.runtime.planning.strategies.SequentialStrategy",
        "quarlo.speech.vad.EnergyVAD",
    ],
    not_yet("the evaluation runtime's metrics, scorers, generators, registries and managers"): [
        "quarlo.runtime.evaluation.history.manager.InMemoryEvaluationHistoryManager",
        "quarlo.runtime.evaluation.metrics.cost_efficiency.CostEfficiencyMetric",
        "quarlo.runtime.evaluation.metrics.latency.LatencyMetric",
        "quarlo.runtime.evaluation.metrics.precision.PrecisionMetric",
        "quarlo.runtime.evaluation.metrics.recall.RecallMetric",
        "quarlo.runtime.evaluation.metrics.retrieval_quality.RetrievalQualityMetric",
        "quarlo.runtime.evaluation.metrics.success_rate.SuccessRateMetric",
        "quarlo.runtime.evaluation.metrics.token_efficiency.TokenEfficiencyMetric",
        "quarlo.runtime.evaluation.metrics.tool_efficiency.ToolEfficiencyMetric",
        "quarlo.runtime.evaluation.policies.manager.InMemoryEvaluationPolicyManager",
        "quarlo.runtime.evaluation.recommendation.generator.InMemoryRecommendationGenerator",
        "quarlo.runtime.evaluation.registry.evaluation_registry.InMemoryEvaluationRegistry",
        "quarlo.runtime.evaluation.registry.evaluator_registry.InMemoryEvaluatorRegistry",
        "quarlo.runtime.evaluation.registry.strategy_registry.InMemoryStrategyRegistry",
        "quarlo.runtime.evaluation.report.generator.InMemoryReportGenerator",
        "quarlo.runtime.evaluation.scoring.composite.CompositeScorer",
        "quarlo.runtime.evaluation.scoring.multi_criteria.MultiCriteriaScorer",
        "quarlo.runtime.evaluation.scoring.weighted.WeightedScorer",
    ],
    not_yet("the request pipeline's hooks"): [
        "quarlo.runtime.hooks.base.PipelineHook",
    ],
    not_yet("the knowledge runtime's remaining collaborators and registries"): [
        "quarlo.runtime.knowledge.community.detector.LouvainCommunityDetector",
        "quarlo.runtime.knowledge.context.context.DefaultKnowledgeContextBuilder",
        "quarlo.runtime.knowledge.context.session.InMemoryKnowledgeSessionManager",
        "quarlo.runtime.knowledge.context.session.KnowledgeSession",
        "quarlo.runtime.knowledge.contracts.retrieval.RetrieverRegistry",
        "quarlo.runtime.knowledge.integration.metrics.KnowledgeDomainMetrics",
        "quarlo.runtime.knowledge.observability.KnowledgeObservability",
        "quarlo.runtime.knowledge.packaging.TokenEstimator",
        "quarlo.runtime.knowledge.policies.citation.DefaultCitationFormatter",
        "quarlo.runtime.knowledge.registries.KnowledgeRegistry",
        "quarlo.runtime.knowledge.registries.RerankerRegistry",
        "quarlo.runtime.knowledge.registries.RetrievalStrategyRegistry",
        "quarlo.runtime.knowledge.selection.ChunkSelector",
        "quarlo.runtime.knowledge.storage.StorageRegistry",
    ],
    not_yet("the knowledge search's fusion strategies"): [
        "quarlo.runtime.knowledge.fusion.RRFFusion",
        "quarlo.runtime.knowledge.fusion.WeightedFusion",
    ],
    not_yet("the knowledge retrievers (the search pipeline's retrieval strategies)"): [
        "quarlo.runtime.knowledge.graph_retrieval.GraphRetriever",
        "quarlo.runtime.knowledge.multi_query.MultiQueryRetriever",
        "quarlo.runtime.knowledge.parent_document.ParentDocumentRetriever",
        "quarlo.runtime.knowledge.retrieval.HybridRetriever",
        "quarlo.runtime.knowledge.retrieval.KeywordRetriever",
        "quarlo.runtime.knowledge.retrieval.SemanticRetriever",
    ],
    not_yet("the incremental-ingest record managers"): [
        "quarlo.runtime.knowledge.incremental.InMemoryRecordManager",
        "quarlo.runtime.knowledge.incremental.SQLiteRecordManager",
    ],
    not_yet("the other document loaders (the walk's loader row reads text files)"): [
        "quarlo.runtime.knowledge.loaders.csv_loader.CSVLoader",
        "quarlo.runtime.knowledge.loaders.docx_loader.DOCXLoader",
        "quarlo.runtime.knowledge.loaders.html.HTMLLoader",
        "quarlo.runtime.knowledge.loaders.json_loader.JSONLoader",
        "quarlo.runtime.knowledge.loaders.pdf.PDFLoader",
        "quarlo.runtime.knowledge.loaders.web.WebLoader",
        "quarlo.runtime.knowledge.loaders.xlsx_loader.XLSXLoader",
    ],
    not_yet("the knowledge runtime's pipelines and their registry"): [
        "quarlo.runtime.knowledge.pipeline.delete.DeletePipeline",
        "quarlo.runtime.knowledge.pipeline.registry.KnowledgePipelineRegistry",
        "quarlo.runtime.knowledge.pipeline.reindex.ReindexPipeline",
        "quarlo.runtime.knowledge.pipeline.search.SearchPipeline",
        "quarlo.runtime.knowledge.pipeline.update.UpdatePipeline",
    ],
    not_yet("the knowledge search's post-processors"): [
        "quarlo.runtime.knowledge.processing.post.CitationNormalizer",
        "quarlo.runtime.knowledge.processing.post.ContentDeduplicator",
        "quarlo.runtime.knowledge.processing.post.MetadataNormalizer",
        "quarlo.runtime.knowledge.processing.post.OverlapTrimmer",
    ],
    not_yet("the model runtime's cost calculator and token counter"): [
        "quarlo.runtime.model.cost.default.DefaultCostCalculator",
        "quarlo.runtime.model.tokens.default.DefaultTokenCounter",
    ],
    not_yet("the prediction runtime's comparator registry and lesson collaborators"): [
        "quarlo.runtime.prediction.comparators.ComparatorRegistry",
        "quarlo.runtime.prediction.lesson.ContradictionChecker",
        "quarlo.runtime.prediction.lesson.LessonSink",
    ],
    not_yet("the prompt runtime's components, optimizers, transformers, validators and registries"): [
        "quarlo.runtime.prompt.components.builtin.capability.CapabilityInstructionComponent",
        "quarlo.runtime.prompt.components.builtin.conversation.ConversationContextComponent",
        "quarlo.runtime.prompt.components.builtin.developer.DeveloperPromptComponent",
        "quarlo.runtime.prompt.components.builtin.grounding.GroundingRulesComponent",
        "quarlo.runtime.prompt.components.builtin.json_schema.JSONSchemaInstructionComponent",
        "quarlo.runtime.prompt.components.builtin.knowledge.KnowledgeContextComponent",
        "quarlo.runtime.prompt.components.builtin.memory.MemoryContextComponent",
        "quarlo.runtime.prompt.components.builtin.output.OutputInstructionComponent",
        "quarlo.runtime.prompt.components.builtin.runtime_ctx.RuntimeContextComponent",
        "quarlo.runtime.prompt.components.builtin.safety.SafetyInstructionComponent",
        "quarlo.runtime.prompt.components.builtin.structured.StructuredOutputComponent",
        "quarlo.runtime.prompt.components.builtin.system.SystemPromptComponent",
        "quarlo.runtime.prompt.components.builtin.tools.ToolContextComponent",
        "quarlo.runtime.prompt.components.builtin.user.UserPromptComponent",
        "quarlo.runtime.prompt.components.registry.PromptComponentRegistry",
        "quarlo.runtime.prompt.optimizers.builtin.token.TokenOptimizer",
        "quarlo.runtime.prompt.transformers.builtin.normalize.NormalizeTransformer",
        "quarlo.runtime.prompt.transformers.pipeline.PromptTransformerRegistry",
        "quarlo.runtime.prompt.validators.builtin.empty.EmptyPromptValidator",
        "quarlo.runtime.prompt.validators.builtin.token_limit.TokenLimitValidator",
    ],
    not_yet("the reflection runtime's strategies, detectors, calculators, registries and managers"): [
        "quarlo.runtime.reflection.confidence.calculator.InMemoryConfidenceCalculator",
        "quarlo.runtime.reflection.context.manager.InMemoryReflectionContextManager",
        "quarlo.runtime.reflection.detection.improvement_generator.InMemoryImprovementGenerator",
        "quarlo.runtime.reflection.detection.issue_detector.InMemoryIssueDetector",
        "quarlo.runtime.reflection.history.manager.InMemoryReflectionHistoryManager",
        "quarlo.runtime.reflection.policies.manager.InMemoryReflectionPolicyManager",
        "quarlo.runtime.reflection.registry.analyzer_registry.InMemoryAnalyzerRegistry",
        "quarlo.runtime.reflection.registry.reflection_registry.InMemoryReflectionRegistry",
        "quarlo.runtime.reflection.registry.strategy_registry.InMemoryStrategyRegistry",
        "quarlo.runtime.reflection.strategies.ai_assisted.AIAssistedStrategy",
        "quarlo.runtime.reflection.strategies.iterative.IterativeStrategy",
        "quarlo.runtime.reflection.strategies.multi_pass.MultiPassStrategy",
        "quarlo.runtime.reflection.strategies.rule_based.RuleBasedStrategy",
        "quarlo.runtime.reflection.strategies.selective.SelectiveStrategy",
        "quarlo.runtime.reflection.strategies.single_pass.SinglePassStrategy",
    ],
    not_yet("the request pipeline's stages (Engine.pipeline)"): [
        "quarlo.runtime.stages.capability.CapabilityResolutionStage",
        "quarlo.runtime.stages.context_creation.ContextCreationStage",
        "quarlo.runtime.stages.execution.ExecutionStage",
        "quarlo.runtime.stages.post_processing.PostProcessingStage",
        "quarlo.runtime.stages.validation.ValidationStage",
    ],
    not_yet("the request pipeline's execution strategy"): [
        "quarlo.runtime.strategy.SequentialStrategy",
    ],
    not_yet("the workflow runtime, its registry and its run control"): [
        "quarlo.runtime.workflow.registry.InMemoryWorkflowRegistry",
        "quarlo.runtime.workflow.runtime.WorkflowRuntime",
    ],
    not_yet("the speech provider registries"): [
        "quarlo.speech.registry.STTRegistry",
        "quarlo.speech.registry.TTSRegistry",
    ],
    not_yet("the communication runtime's message protocols"): [
        "quarlo.swarm.communication.protocols.broadcast.BroadcastProtocol",
        "quarlo.swarm.communication.protocols.direct.DirectProtocol",
        "quarlo.swarm.communication.protocols.event.EventProtocol",
        "quarlo.swarm.communication.protocols.multicast.MulticastProtocol",
        "quarlo.swarm.communication.protocols.pubsub.PubSubProtocol",
        "quarlo.swarm.communication.protocols.request_response.RequestResponseProtocol",
        "quarlo.swarm.communication.protocols.streaming.StreamingProtocol",
    ],
    not_yet("the swarm's coordinator, message queue and extension registry"): [
        "quarlo.swarm.communication.queue_impl.InMemoryMessageQueue",
        "quarlo.swarm.coordinator.SwarmCoordinatorImpl",
        "quarlo.swarm.extensions.registry.OrganizationExtensionRegistry",
    ],
    not_yet("the remaining tools, their registries, validators, permission checks and MCP session"): [
        "quarlo.tools.builtin.current_time.CurrentTimeTool",
        "quarlo.tools.builtin.http_request.HttpRequestTool",
        "quarlo.tools.builtin.web_search.WebSearchTool",
        "quarlo.tools.mcp.session.MCPSession",
        "quarlo.tools.mcp.tool.MCPTool",
        "quarlo.tools.permissions.PermissionChecker",
        "quarlo.tools.policy.CircuitBreaker",
        "quarlo.tools.providers.ToolProviderRegistry",
        "quarlo.tools.registry.ToolRegistry",
        "quarlo.tools.selection.ProviderBackedTool",
        "quarlo.tools.validators.SchemaValidator",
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
