"""The RAG orchestrator: RAGOrchestrator and its answer record RAGResult."""
import logging
from typing import Any, AsyncIterator

from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.grounding import GroundingPolicy, GroundingReport
from quarlo.rag.streaming import RAGStreamChunk

logger: logging.Logger

class RAGResult:
    """The orchestrator's answer: the answer text, the context sources, metadata on the run and the grounding report (None without a grounding policy)."""
    answer: str
    sources: list[RetrievalCandidate]
    metadata: dict[str, Any]
    grounding: GroundingReport | None
    def __init__(self, answer: str, sources: list[RetrievalCandidate] = ..., metadata: dict[str, Any] = ...,
                 grounding: GroundingReport | None = None) -> None: ...

def _agentic_meta(trace: dict[str, Any] | None) -> dict[str, Any]: ...

class RAGOrchestrator:
    """Retrieval-augmented generation: plans a question, retrieves from the planned providers concurrently, fuses and post-processes the candidates, generates an answer and checks its grounding. Collaborators: `runtime`, a RAGPlanningRuntime (query and retrieval planners); `registry`, a RetrievalRegistry of retrieval providers (e.g. KnowledgeRetrieverAdapter); `post`, a PostRetrievalPipeline; `prompt`, a PromptRuntime; `model`, a ModelRuntime with a registered model; `provider`, the LLMProvider the model runtime calls."""
    def __init__(self, runtime: Any, registry: Any, post: Any, prompt: Any, model: Any, provider: Any,
                 cache: Any = None, grounding: GroundingPolicy | None = None, critic: Any = None,
                 memory_provider: Any = None, fusion: Any = None, agentic: Any = None) -> None: ...
    @property
    def _runtime(self) -> Any: ...
    @property
    def _registry(self) -> Any: ...
    @property
    def _post(self) -> Any: ...
    @property
    def _fusion(self) -> Any: ...
    @property
    def _prompt(self) -> Any: ...
    @property
    def _model(self) -> Any: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _cache(self) -> Any: ...
    @property
    def _grounding(self) -> GroundingPolicy | None: ...
    @property
    def _critic(self) -> Any: ...
    @property
    def _rewriter(self) -> Any: ...
    @property
    def _memory_provider(self) -> Any: ...
    @property
    def _agentic(self) -> Any: ...
    async def query(self, query: str, top_k: int = 5, policy: Any = None, *, tenant: str | None = None) -> RAGResult:
        """A RAGResult: retrieval (agentic, or planned fan-out retried with rewritten queries while nothing
        is found), a refusal without context under a grounding policy, else one generation through the
        model runtime passed through the grounding gate. Through the cache, a call with a policy has the
        entry of its planned providers, never one of another provider set."""
    async def retrieve(self, query: str, top_k: int = 5, policy: Any = None, *, tenant: str | None = None,
                       budget: int | None = None) -> list[RetrievalCandidate]:
        """The processed candidates of the planned fan-out, without generation; `budget` (or the plan's
        own) is pushed down to every provider plan. Through the cache, a call with a policy or a budget
        has the entry of its planned providers, never one of another provider set."""
    def stream(self, query: str, top_k: int = 5, policy: Any = None, grounding: GroundingPolicy | None = None, *,
               tenant: str | None = None) -> AsyncIterator[RAGStreamChunk]:
        """An asynchronous iterator of RAGStreamChunk: one chunk per piece of the model's answer, then a finished
        chunk with the metadata (and a citation summary when `grounding` is given). Nothing runs until the
        first chunk is asked for; closing the stream early releases the model's stream."""
    async def _retrieve(self, plan: Any) -> dict[str, list[RetrievalCandidate]]: ...
    async def _plan_and_retrieve(self, query: str, top_k: int, policy: Any,
                                 tenant: str | None = None) -> tuple[dict[str, list[RetrievalCandidate]], list[RetrievalCandidate]]: ...
    async def _fuse_and_post(self, candidates_by_provider: dict[str, list[RetrievalCandidate]], exec_plan: Any,
                             top_k: int, query: str) -> list[RetrievalCandidate]: ...
    async def _agentic_or_base(self, query: str, top_k: int, policy: Any,
                               tenant: str | None = None) -> tuple[dict[str, list[RetrievalCandidate]], list[RetrievalCandidate], dict[str, Any] | None]: ...
    async def _apply_gate(self, query: str, base_prompt: str, answer: str,
                          chunks: list[RetrievalCandidate]) -> tuple[str, GroundingReport]: ...
    async def _fetch_memories(self, query: str) -> list[Any]: ...
    def _generation_temperature(self) -> float | None: ...
