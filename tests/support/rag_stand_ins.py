"""Scripted collaborators of the RAG orchestration tests: retrieval providers, a planning runtime, LLM
providers, a prompt runtime and a model runtime, each by the shape its contract gives."""
import asyncio
from types import SimpleNamespace

from quarlo.interfaces.rag.adapter import RetrievalCandidate, RetrievalProvider
from quarlo.interfaces.rag.registry import RetrievalRegistry
from quarlo.runtime.planning.query.models import QueryPlan
from quarlo.runtime.planning.retrieval.models import ProviderPlan, RetrievalExecutionPlan


def cand(doc, score, source="knowledge", content=None):
    return RetrievalCandidate(content if content is not None else f"text of {doc}", score, source, doc)


class ScriptedProvider(RetrievalProvider):
    """Answers every plan with its list (or its tenant's list), after an optional delay, or raises."""

    def __init__(self, pid, results=(), error=None, delay=0.0, by_tenant=None):
        self._pid, self.results, self.error, self.delay, self.by_tenant = pid, list(results), error, delay, by_tenant
        self.plans = []
        self.cancelled = False

    @property
    def provider_id(self):
        return self._pid

    async def retrieve(self, plan):
        self.plans.append(plan)
        try:
            if self.delay:
                await asyncio.sleep(self.delay)
        except asyncio.CancelledError:
            self.cancelled = True
            raise
        if self.error is not None:
            raise self.error
        if self.by_tenant is not None:
            return list(self.by_tenant.get(plan.tenant, []))
        return list(self.results)


def registry(*providers):
    r = RetrievalRegistry()
    for p in providers:
        r.register(p)
    return r


class ScriptedPlanning:
    """RAGPlanningRuntime by shape: every query is planned to the given provider ids."""

    def __init__(self, provider_ids, fusion="rrf", budget=4000, timeout=10000.0, planner="rule", sub_queries=()):
        self.ids, self.fusion, self.budget, self.timeout = list(provider_ids), fusion, budget, timeout
        self.planner, self.sub_queries = planner, list(sub_queries)
        self.planned, self.retrievals = [], []

    async def plan(self, query, context=None):
        self.planned.append(query)
        meta = {} if self.planner is None else {"planner": self.planner}
        return QueryPlan(original=query, rewritten=query, intent="search", sub_queries=list(self.sub_queries),
                         metadata=meta)

    async def retrieval(self, plan, policy=None):
        self.retrievals.append((plan, policy))
        providers = {pid: ProviderPlan(pid, plan.rewritten, timeout=self.timeout) for pid in self.ids}
        return RetrievalExecutionPlan(providers=providers, fusion=self.fusion, budget=self.budget)


class ScriptedLLM:
    """An LLM provider: `complete` answers from a script (a reply, a list used in turn, or a callable of the
    prompt), or raises `error`."""

    def __init__(self, reply="", error=None):
        self.reply, self.error, self.calls = reply, error, []

    async def complete(self, prompt, **options):
        self.calls.append((prompt, options))
        if self.error is not None:
            raise self.error
        if callable(self.reply):
            return self.reply(prompt)
        if isinstance(self.reply, list):
            return self.reply.pop(0) if len(self.reply) > 1 else self.reply[0]
        return self.reply


class PromptStandIn:
    """PromptRuntime by shape: numbers the chunks from 1, like the real prompt's context block."""

    def __init__(self):
        self.contexts = []

    async def execute(self, context):
        self.contexts.append(context)
        chunks = context.knowledge.documents[0]["chunks"]
        body = "\n".join(f"[{i}] {c.content}" for i, c in enumerate(chunks, 1))
        return SimpleNamespace(final_prompt=f"Q: {context.user_input}\n{body}")


class ModelStandIn:
    """ModelRuntime by shape, without streaming: `execute` answers from a list in turn."""

    def __init__(self, answers=("answer [1]",)):
        self.answers, self.requests, self.providers = list(answers), [], []

    async def execute(self, request, context=None, provider=None):
        self.requests.append(request)
        self.providers.append(provider)
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        return SimpleNamespace(text=answer)


class StreamingModel(ModelStandIn):
    """ModelRuntime by shape, with `stream`: yields each piece (a str as itself, a 1-tuple as an item with that
    delta, None as an item without one), then raises `error` when given."""

    def __init__(self, pieces, error=None, delay=0.0):
        super().__init__()
        self.pieces, self.error, self.delay = list(pieces), error, delay
        self.closed = False

    async def stream(self, request, context=None, provider=None):
        self.requests.append(request)
        self.providers.append(provider)
        try:
            for piece in self.pieces:
                if self.delay:
                    await asyncio.sleep(self.delay)
                if isinstance(piece, str):
                    yield piece
                elif piece is None:
                    yield object()
                else:
                    yield SimpleNamespace(delta=piece[0])
            if self.error is not None:
                raise self.error
        finally:
            self.closed = True
