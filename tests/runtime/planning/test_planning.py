import asyncio
import inspect
import json
import logging
import re

import pytest

from quarlo.runtime.planning.query import IntentType, QueryPlan
from quarlo.runtime.planning.query.llm import _DECOMPOSE_LINE, _SYSTEM_PROMPT, LLMQueryPlanner
from quarlo.runtime.planning.query.planner import QueryPlanner
from quarlo.runtime.planning.query.rules import RuleQueryPlanner
from quarlo.runtime.planning.rag_runtime import RAGPlanningRuntime
from quarlo.runtime.planning.retrieval import ProviderPlan, RetrievalExecutionPlan, SourceSelectionPolicy
from quarlo.runtime.planning.retrieval.models import with_budget, with_tenant
from quarlo.runtime.planning.retrieval.planner import RetrievalPlanner
from quarlo.runtime.planning.retrieval.rules import RuleRetrievalPlanner


def test_query_plan_record_and_intents():
    a, b = QueryPlan("q", "q", IntentType.SEARCH), QueryPlan("q", "q", "search")
    assert (a.entities, a.concepts, a.sub_queries, a.confidence, a.metadata) == ([], [], [], 1.0, {})
    a.entities.append("x")
    assert b.entities == [] and a != b
    assert [IntentType.SEARCH, IntentType.SUMMARIZE, IntentType.COMPARE, IntentType.VERIFY, IntentType.RETRIEVE] == [
        "search", "summarize", "compare", "verify", "retrieve"]
    assert QueryPlan("q", "q", "odd").intent == "odd"
    with pytest.raises(TypeError):
        QueryPlanner()
    with pytest.raises(TypeError):
        RetrievalPlanner()


# ---- rule query planner: the engine's matches against CPython's re ----

ENTITY_SOURCES = [p.pattern for p in RuleQueryPlanner._ENTITY_PATTERNS]


def re_entities(query):
    out = []
    for pattern in RuleQueryPlanner._ENTITY_PATTERNS:
        for m in pattern.finditer(query):
            if m.group(0) not in out:
                out.append(m.group(0))
    return out


QUERIES = [
    "In 2024 NASA visited New York",
    "Ünïcode Straße in München and São Paulo were in 2023-05-17",
    "What's RAG? Ask the ML team at OpenAI HQ",
    "New York and New  York, NASA NASA",
    "12345 and 2024-1 and 1999-12",
    "Émile Zola met Victor Hugo in Paris",
    "Ünicode ΑΒΓ ΔΕ and ДЖ ЗИ with ＡＢ",
    "  padded query with  Tabs\tHere  ",
    "x²+y² = ٣٤٥٦ and 2021",
    "",
]


@pytest.mark.parametrize("query", QUERIES)
async def test_rule_planner_matches_python_re(query):
    planner = RuleQueryPlanner()
    plan = await planner.plan(query)
    assert plan.entities == re_entities(query)
    assert plan.concepts == re.findall(r"\w+", query.lower())
    assert plan.rewritten == query.strip() and plan.original == query
    assert (plan.intent, plan.sub_queries, plan.confidence, plan.metadata) == ("search", [], 1.0, {"planner": "rule"})


def test_rule_planner_examples():
    p = RuleQueryPlanner()
    assert p._extract_entities("In 2024 NASA visited New York") == ["New York", "NASA", "2024"]
    assert p._extract_concepts("What's RAG?") == ["what", "s", "rag"]


CONCEPT_TEXTS = [
    "What's RAG?", "__init__ x-y 42", "ΣΑΣ ΟΔΟΣ", "İstanbul", "Straße", "cafe\u0301 café", "x² ⅠⅡ ٣٤",
    "日本語のテキスト", "ǅemal ﬁne Ⓐbc ＡＢＣ１２", "a\u200bb\u00a0c", "lone \ud800 surrogate\udfffx", "nul\x00byte", "",
]


@pytest.mark.parametrize("planner", ["query", "knowledge"])
@pytest.mark.parametrize("text", CONCEPT_TEXTS)
def test_concepts_are_the_word_runs_of_the_lowered_text(planner, text):
    from quarlo.runtime.knowledge.planning import RuleKnowledgePlanner

    p = RuleQueryPlanner() if planner == "query" else RuleKnowledgePlanner()
    assert p._extract_concepts(text) == re.findall(r"\w+", text.lower())


ACRONYMS = [
    ("ml and Ml and ML-ops but HTML", {"ML": "machine learning"}),
    ("C++ and c++ rocks", {"C++": "a language"}),
    ("use the .NET stack", {".NET": "dotnet"}),
    ("RAG (retrieval) with LLM", {"RAG": "retrieval augmented generation with LLM", "LLM": "large language model"}),
    ("LLM then RAG", {"LLM": "large language model", "RAG": "uses LLM"}),
    ("Größe GRÖSSE größe", {"größe": "size"}),
    ("ok", {"ML": "machine learning"}),
]


@pytest.mark.parametrize("query, mapping", ACRONYMS)
async def test_rule_planner_acronyms_match_python_re(query, mapping):
    expected = query
    for acronym, expansion in mapping.items():
        expected = re.compile(r"\b" + re.escape(acronym) + r"\b", re.IGNORECASE).sub(
            lambda m, a=acronym, e=expansion: f"{a} ({e})", expected)
    plan = await RuleQueryPlanner().plan(query, {"acronym_map": mapping, "intent": "compare"})
    assert plan.rewritten == expected.strip() and plan.intent == "compare"


async def test_rule_planner_context_edge_cases():
    p = RuleQueryPlanner()
    assert (await p.plan("q", {"intent": ""})).intent == "search"
    assert (await p.plan("q", {"intent": "anything"})).intent == "anything"
    with pytest.raises(Exception):
        await p.plan("q", {"acronym_map": ["ML"]})
    a, b = await p.plan("q"), await p.plan("q")
    assert a.metadata is not b.metadata


# ---- LLM query planner ----


class Provider:
    def __init__(self, reply=None, error=None):
        self.reply, self.error, self.prompts = reply, error, []

    async def complete(self, prompt, **options):
        self.prompts.append((prompt, options))
        if self.error:
            raise self.error
        return self.reply


async def test_llm_planner_prompt_and_parsing():
    reply = json.dumps({"intent": "compare", "rewritten": "", "entities": ["A"], "concepts": ["c"],
                        "confidence": "0.9", "sub_queries": ["x"]})
    provider = Provider(reply)
    plan = await LLMQueryPlanner(provider).plan("Über q", {"k": "v", "n": "é"})
    prompt, options = provider.prompts[0]
    assert options == {} and prompt.startswith(_SYSTEM_PROMPT + "\n\nQuery: Über q\nContext: ")
    assert prompt.endswith("Context: " + json.dumps({"k": "v", "n": "é"}))
    assert (plan.intent, plan.rewritten, plan.entities, plan.concepts, plan.confidence) == ("compare", "", ["A"], ["c"], 0.9)
    assert plan.sub_queries == [] and plan.metadata == {"planner": "llm"}
    provider = Provider(json.dumps({"intent": "SEARCH"}))
    plan = await LLMQueryPlanner(provider).plan("q", {})
    assert provider.prompts[0][0].endswith("\n\nQuery: q") and plan.rewritten == "q" and plan.confidence == 0.8
    assert plan.intent == "search"


async def test_llm_planner_decomposition():
    subs = [" a ", "", "   ", "b", "c", "d", "e"]
    provider = Provider(json.dumps({"sub_queries": subs, "confidence": 1.7}))
    plan = await LLMQueryPlanner(provider, decompose=True).plan("q")
    lines = provider.prompts[0][0].split("\n")
    assert lines[5] == _DECOMPOSE_LINE and lines[6].startswith('- "confidence":') and lines[7] == ""
    assert lines[8].startswith("Return ONLY") and lines[9:] == ["", "Query: q"]
    assert plan.sub_queries == ["a", "b", "c", "d"] and plan.confidence == 1.7
    assert (await LLMQueryPlanner(Provider(json.dumps({"sub_queries": subs})), decompose=True,
                                  max_subqueries=0).plan("q")).sub_queries == []
    assert (await LLMQueryPlanner(Provider(json.dumps({"sub_queries": "a, b"})), decompose=True)
            .plan("q")).sub_queries == []


@pytest.mark.parametrize("reply, error", [
    ("```json\n{}\n```", None), ("[1]", None), (json.dumps({"confidence": "high"}), None), (None, None),
    ("{}", RuntimeError("down")),
])
async def test_llm_planner_falls_back_with_a_warning(reply, error, caplog):
    with caplog.at_level(logging.WARNING, "quarlo.runtime.planning.query.llm"):
        plan = await LLMQueryPlanner(Provider(reply, error)).plan("q")
    assert (plan.rewritten, plan.intent, plan.confidence, plan.metadata) == ("q", "search", 0.5, {"planner": "llm_fallback"})
    assert len(caplog.records) == 1 and "LLM planner failed, falling back to defaults:" in caplog.text


async def test_llm_planner_lets_cancellation_through():
    class Slow:
        async def complete(self, prompt):
            await asyncio.sleep(3600)

    task = asyncio.ensure_future(LLMQueryPlanner(Slow()).plan("q"))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


async def test_llm_planner_unserialisable_context_falls_back():
    plan = await LLMQueryPlanner(Provider("{}")).plan("q", {"x": object()})
    assert plan.metadata == {"planner": "llm_fallback"}


# ---- retrieval plans ----


def test_with_tenant_and_budget():
    plan = RetrievalExecutionPlan({"web": ProviderPlan("web", "q", tenant="old"), "memory": ProviderPlan("memory", "q")})
    assert with_tenant(plan, None) is plan and with_budget(plan, None) is plan
    t = with_tenant(plan, "")
    assert t.tenant == "" and [p.tenant for p in t.providers.values()] == ["", ""] and list(t.providers) == ["web", "memory"]
    assert plan.providers["web"].tenant == "old" and plan.tenant is None
    both = with_budget(t, 0)
    assert both.budget == 0 and all(p.budget == 0 and p.tenant == "" for p in both.providers.values())
    assert with_tenant(RetrievalExecutionPlan({}), "t").providers == {}


@pytest.mark.parametrize("policy, providers, top_k, timeout, fusion", [
    (None, [("knowledge", 5), ("memory", 3), ("web", 5)], 15, 35000.0, "rrf"),
    (SourceSelectionPolicy(allowed_providers=["web"]), [("web", 5)], 15, 17000.0, "none"),
    (SourceSelectionPolicy(blocked_providers=["web"]), [("knowledge", 5), ("memory", 3)], 15, 23000.0, "rrf"),
    (SourceSelectionPolicy(max_providers=1), [("knowledge", 5)], 5, 15000.0, "none"),
    (SourceSelectionPolicy(max_providers=0), [], 0, 5000.0, "none"),
    (SourceSelectionPolicy(blocked_providers=["knowledge", "memory", "web"]), [], 15, 5000.0, "none"),
    (SourceSelectionPolicy(allowed_providers=["web", "knowledge"], provider_top_k={"web": 0, "x": 9}),
     [("knowledge", 5), ("web", 0)], 15, 27000.0, "rrf"),
    (SourceSelectionPolicy(allowed_providers=[], blocked_providers=[], min_score=0.9, provider_weights={"web": 2.0}),
     [("knowledge", 5), ("memory", 3), ("web", 5)], 15, 35000.0, "rrf"),
])
async def test_rule_retrieval_planner(policy, providers, top_k, timeout, fusion):
    qp = QueryPlan("orig", "rewritten q", "odd intent")
    plan = await RuleRetrievalPlanner().plan(qp, policy)
    assert [(p.provider_id, p.top_k) for p in plan.providers.values()] == providers
    assert list(plan.providers) == [p for p, _ in providers]
    assert (plan.top_k, plan.timeout, plan.fusion, plan.reranker, plan.budget, plan.tenant) == (
        top_k, timeout, fusion, "rrf", 4000, None)
    assert plan.metadata == {"intent": "odd intent"}
    assert all(p.query == "rewritten q" and p.tenant is None and p.budget is None for p in plan.providers.values())


async def test_rule_retrieval_planner_default_policy_is_fresh():
    qp = QueryPlan("q", "", "search")
    assert await RuleRetrievalPlanner().plan(qp) == await RuleRetrievalPlanner().plan(qp, SourceSelectionPolicy())
    a, b = SourceSelectionPolicy(), SourceSelectionPolicy()
    a.provider_top_k["web"] = 1
    assert b.provider_top_k == {}


async def test_rag_planning_runtime_passes_through():
    seen = []

    class QP(QueryPlanner):
        async def plan(self, query, context=None):
            seen.append(("plan", query, context))
            if query == "boom":
                raise ValueError("boom")
            return QueryPlan(query, query, "search")

    rt = RAGPlanningRuntime(QP(), RuleRetrievalPlanner())
    plan = await rt.plan("q")
    assert seen == [("plan", "q", None)]
    retrieval = await rt.retrieval(plan)
    assert isinstance(retrieval, RetrievalExecutionPlan)
    with pytest.raises(ValueError, match="boom"):
        await rt.plan("boom")
    assert inspect.iscoroutinefunction(RAGPlanningRuntime.plan)
