import re

import pytest

from quarlo.runtime.knowledge import planning
from quarlo.runtime.knowledge.planning import (
    FusionStep,
    KnowledgePlan,
    QueryIntent,
    QueryPlanner,
    RetrievalExecutionPlan,
    RetrievalPlanner,
    RuleBasedRetrievalPlanner,
    RuleKnowledgePlanner,
    StrategyStep,
)
from quarlo.runtime.knowledge.policies import RETRIEVAL_POLICY_DEFAULT, FusionConfig, RetrievalPolicy

PATTERNS = [
    re.compile(r"\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+\b"),
    re.compile(r"\b[A-Z]{2,}\b"),
    re.compile(r"\b\d{4}(?:-\d{2}(?:-\d{2})?)?\b"),
]


def python_entities(query):
    out = []
    for p in PATTERNS:
        for m in p.finditer(query):
            e = m.group(0).strip()
            if e not in out:
                out.append(e)
    return out


QUERIES = [
    "What is NASA doing in 2024?",
    "In 2024 NASA visited New York",
    "Tell Me About New York",
    "Paris",
    "Die Straße in München",
    "NASA and NASA",
    "NASA's budget",
    "COVID19",
    "2024-05-17T10:00 and 12345 and 2024-05",
    "Ünïcode ÉTÉ ٢٠٢٤ and ١٢٣٤-٠٥ dates",
    "New\nYork\u2028City and Big\x1cApple",
    "日本語 ABC 東京 Tokyo Tower",
    "ΑΒΓ Δέλτα Ωμέγα __init__ x_y",
    "  leading and trailing  ",
    "lone \ud800 surrogate NASA",
]


@pytest.mark.parametrize("query", QUERIES)
async def test_entities_and_concepts_match_python_re(query):
    plan = await RuleKnowledgePlanner().plan(query)
    assert plan.entities == python_entities(query)
    assert plan.concepts == re.findall(r"\w+", query.lower())
    assert plan.original_query == query
    assert plan.rewritten_query == query.strip()


async def test_default_plan():
    plan = await RuleKnowledgePlanner().plan("What is NASA doing in 2024?")
    assert plan == KnowledgePlan(
        "What is NASA doing in 2024?",
        "What is NASA doing in 2024?",
        "search",
        entities=["NASA", "2024"],
        concepts=["what", "is", "nasa", "doing", "in", "2024"],
    )
    assert (plan.strategy, plan.sources, plan.filters, plan.top_k, plan.needs_reranking, plan.confidence) == (
        "hybrid", None, {}, 10, True, 1.0)
    assert QueryIntent.SEARCH == "search" and QueryIntent.VERIFY == "verify"
    assert isinstance(RuleKnowledgePlanner(), QueryPlanner)
    assert RuleKnowledgePlanner._ENTITY_PATTERNS == [p.pattern for p in PATTERNS]


@pytest.mark.parametrize(
    "query, acronyms, expected",
    [
        ("what is ml?", {"ML": "machine learning"}, "what is ML (machine learning)?"),
        ("HTML and ML", {"ML": "machine learning"}, "HTML and ML (machine learning)"),
        ("AI", {"AI": "ML systems", "ML": "machine learning"}, "AI (ML (machine learning) systems)"),
        ("AI", {"AI": "AI systems"}, "AI (AI systems)"),
        ("c++ and C++x", {"C++": "cpp"}, "c++ and C++ (cpp)x"),
        ("use $1 \\1 here", {"use": "\\g<0> $1"}, "use (\\g<0> $1) $1 \\1 here"),
        ("  ml  ", {"ML": 3}, "ML (3)"),
        ("ÉTÉ été", {"été": "summer"}, "été (summer) été (summer)"),
    ],
)
async def test_acronym_expansion(query, acronyms, expected):
    context = {"acronym_map": acronyms}
    plan = await RuleKnowledgePlanner().plan(query, context)
    assert plan.rewritten_query == expected
    assert context == {"acronym_map": acronyms}


async def test_context_entries_and_errors():
    p = RuleKnowledgePlanner()
    plan = await p.plan("x", {"intent": "", "strategy": "", "top_k": -1, "sources": "s", "filters": {"a": 1}})
    assert (plan.intent, plan.strategy, plan.top_k, plan.sources, plan.filters) == ("search", "", -1, "s", {"a": 1})
    assert (await p.plan("x", {"intent": "odd"})).intent == "odd"
    with pytest.raises(AttributeError):
        await p.plan("x", {"acronym_map": ["ML"]})
    with pytest.raises(TypeError):
        await p.plan("x", {"acronym_map": {1: "one"}})


async def test_subclass_overrides_steps():
    class Mine(RuleKnowledgePlanner):
        def _extract_entities(self, query):
            return ["mine"]

    assert (await Mine().plan("NASA")).entities == ["mine"]


ALL = ["semantic", "keyword", "hybrid"]


def kp(intent="search", **kw):
    return KnowledgePlan("q", "q", intent, **kw)


@pytest.mark.parametrize(
    "intent, available, steps, fusion, total",
    [
        ("search", ALL, [("semantic", 0, 8000.0, False), ("keyword", 1, 5000.0, True)], ("rrf", True), 18000.0),
        ("summarize", ALL, [("semantic", 0, 8000.0, False)], ("none", False), 13000.0),
        ("other", ALL, [("hybrid", 0, 12000.0, False)], ("none", False), 17000.0),
        ("compare", ["semantic"], [("semantic", 1, 8000.0, True)], ("none", False), 13000.0),
        ("verify", ["hybrid", "semantic"], [("hybrid", 0, 12000.0, True)], ("none", False), 17000.0),
        ("verify", ["semantic", "graph"], [("semantic", 0, 10000.0, True)], ("none", False), 15000.0),
        ("search", [], [], ("none", False), 5000.0),
    ],
)
async def test_retrieval_plans(intent, available, steps, fusion, total):
    plan = await RuleBasedRetrievalPlanner().plan(kp(intent), available)
    assert [(s.strategy, s.priority, s.timeout_ms, s.fallback) for s in plan.strategies] == steps
    assert (plan.fusion.strategy, plan.fusion.normalize_scores, plan.fusion.weights) == (*fusion, {})
    assert plan.total_timeout_ms == total
    assert plan.metadata == {"intent": intent, "original_query": "q"}


async def test_policy_entries():
    planner = RuleBasedRetrievalPlanner()
    plan = await planner.plan(kp(), ["semantic", "keyword"], {"strategies": ["keyword", {"strategy": "graph"}, "semantic"]})
    assert [(s.strategy, s.priority, s.fallback) for s in plan.strategies] == [("keyword", 0, True), ("semantic", 2, True)]
    plan = await planner.plan(kp(), ALL, {"strategies": ["graph"]})
    assert plan.strategies == []
    policy = {f: getattr(RETRIEVAL_POLICY_DEFAULT, f) for f in RetrievalPolicy.__match_args__}
    plan = await planner.plan(kp("summarize", needs_reranking=False), ALL, policy)
    assert plan.fusion == FusionStep("rrf", {}, True)
    assert (plan.max_chunks, plan.budget, plan.enable_reranking) == (10, 4000, False)
    plan = await planner.plan(kp(), ALL, {"fusion": None, "total_timeout_ms": 1000.0})
    assert plan.fusion == FusionStep("rrf", {}, True) and plan.total_timeout_ms == 1000.0
    weights = {"a": 1.0}
    plan = await planner.plan(kp(), ALL, {"fusion": FusionConfig("weighted", 5, weights)})
    assert plan.fusion.strategy == "weighted" and plan.fusion.weights is weights
    with pytest.raises(KeyError):
        await planner.plan(kp(), ALL, {"strategies": [{"name": "x"}]})
    with pytest.raises(TypeError):
        await planner.plan(kp(), ALL, {"strategies": [3]})
    a = await planner.plan(kp(), ALL)
    b = await planner.plan(kp(), ALL)
    assert a.metadata is not b.metadata
    assert isinstance(planner, RetrievalPlanner)
    assert StrategyStep("x").config == {} and RetrievalExecutionPlan([], FusionStep()).budget == 4000


def test_package_surface():
    assert planning.__all__ == sorted(planning.__all__) and len(planning.__all__) == 9
