import inspect
import logging

import pytest

from quarlo.memory import planner as planner_module
from quarlo.memory.plan import IntentType, StrategyType
from quarlo.memory.planner import LLMPlanner, MemoryRulePlanner, _bounded_top_k
from quarlo.memory.types import MemoryType

ALL = list(MemoryType)


class Recorder:
    def __init__(self):
        self.records = []

    def debug(self, event, **fields):
        self.records.append(("debug", event, fields))

    def warning(self, event, **fields):
        self.records.append(("warning", event, fields))


@pytest.fixture
def structured(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(planner_module, "_logger", rec)
    return rec


@pytest.mark.parametrize("context", [None, {}])
def test_rule_defaults(context):
    p = MemoryRulePlanner().plan("Who is Acme's contact?", context)
    assert p.strategy == StrategyType.KEYWORD and p.query == "Who is Acme's contact?"
    assert p.entities == [] and p.concepts == [] and p.intent == IntentType.SEARCH
    assert (p.temporal.after, p.temporal.before, p.temporal.within_days, p.temporal.exact_date) == (None,) * 4
    assert p.filters == {} and p.types == ALL and p.top_k == 10 and p.rerank is True and p.budget == 2000
    assert p.min_score is None and p.fetch_k == 40 and p.graph_depth == 1 and p.metadata == {}


@pytest.mark.parametrize("context, top_k, fetch_k", [
    ({"top_k": 3}, 3, 20), ({"top_k": 7}, 7, 28), ({"top_k": 0}, 0, 20), ({"top_k": -2}, -2, 20),
    ({"top_k": None}, None, None), ({"top_k": 5, "fetch_k": 8}, 5, 8), ({"fetch_k": None}, 10, None),
])
def test_rule_fetch_k(context, top_k, fetch_k):
    p = MemoryRulePlanner().plan("q", context)
    assert (p.top_k, p.fetch_k) == (top_k, fetch_k)


@pytest.mark.parametrize("value, expected", [
    ("semantic", StrategyType.SEMANTIC), ("rrf", StrategyType.RRF), ("SEMANTIC", StrategyType.KEYWORD),
    ("", StrategyType.KEYWORD), (3, StrategyType.KEYWORD), ([], StrategyType.KEYWORD), (None, StrategyType.KEYWORD),
    (StrategyType.HYBRID, StrategyType.HYBRID),
])
def test_coerce_strategy(value, expected):
    assert MemoryRulePlanner._coerce_strategy(value) is expected


def test_rule_context_keys():
    r = MemoryRulePlanner()
    assert r.plan("q", {"customer_name": "x", "customer_id": "x"}).entities == ["x"]
    assert sorted(r.plan("q", {"customer_name": "a", "customer_id": "b"}).entities) == ["a", "b"]
    p = r.plan("q", {"customer_id": "c", "tenant": "t"})
    assert list(p.filters.items()) == [("customer_id", "c"), ("tenant", "t")] and p.entities == ["c"]
    assert r.plan("q", {"tenant": None}).filters == {"tenant": None}
    assert r.plan("q", {"tenant_id": "t"}).filters == {}
    assert r.plan("q", {"types": []}).types == ALL
    assert r.plan("q", {"types": [MemoryType.FACT]}).types == [MemoryType.FACT]
    assert r.plan("q", {"intent": ""}).intent == IntentType.SEARCH
    assert r.plan("q", {"intent": IntentType.COMPARE}).intent == IntentType.COMPARE
    t = r.plan("q", {"within_days": 7}).temporal
    assert (t.within_days, t.after, t.before) == (7, None, None)
    a, b = r.plan("q"), r.plan("q")
    assert a.types is not b.types and a.filters is not b.filters
    with pytest.raises(TypeError):
        r.plan("q", {"top_k": "ten"})


def test_rule_debug_record(structured):
    MemoryRulePlanner().plan("x")
    assert structured.records == []
    MemoryRulePlanner(debug=True).plan("é" * 250, {"tenant": "t"})
    (level, event, fields), = structured.records
    assert (level, event) == ("debug", "planner_rule_completed")
    assert list(fields) == ["question", "strategy", "entities", "intent", "filters", "latency_ms"]
    assert fields["question"] == "é" * 100 and fields["strategy"] == "keyword" and fields["intent"] == "search"
    assert round(fields["latency_ms"], 2) == fields["latency_ms"]


class Provider:
    def __init__(self, *answers):
        self.answers = list(answers)
        self.prompts = []

    async def complete(self, prompt, **options):
        self.prompts.append((prompt, options))
        a = self.answers.pop(0)
        if isinstance(a, BaseException):
            raise a
        return a


async def test_llm_plan_steers_only_named_fields():
    answer = ('Sure! ```json\n{"strategy": "semantic", "entities": ["Acme"], "concepts": ["pricing"], '
              '"intent": "compare", "temporal": {"within_days": "7"}, "types": ["fact", "nope", "fact", "event"], '
              '"top_k": 50, "budget": null, "filters": {"tenant": "evil", "customer_id": "c1"}, '
              '"query": "  acme pricing  ", "graph_depth": 9}\n```')
    prov = Provider(answer)
    ctx = {"tenant": "t1", "top_k": 5, "graph_depth": 3}
    p = await LLMPlanner(prov).plan("What did Acme pay?", ctx)
    assert p.strategy == StrategyType.SEMANTIC and p.intent == IntentType.COMPARE
    assert p.entities == ["Acme"] and p.concepts == ["pricing"] and p.temporal.within_days == "7"
    assert p.types == [MemoryType.FACT, MemoryType.FACT]
    assert list(p.filters.items()) == [("tenant", "evil"), ("top_k", 5), ("graph_depth", 3), ("customer_id", "c1")]
    assert (p.top_k, p.fetch_k, p.budget, p.graph_depth, p.query) == (5, 20, None, 1, "acme pricing")
    prompt, options = prov.prompts[0]
    assert options == {"temperature": 0.0, "max_tokens": 500}
    assert prompt.startswith("You are a memory retrieval planner. Analyze the user question and produce a JSON "
                             "memory plan.\n\nReturn ONLY a JSON object with these fields:\n")
    assert prompt.endswith('Context: {"tenant": "t1", "top_k": 5, "graph_depth": 3}\n\nWhat did Acme pay?')


@pytest.mark.parametrize("answer, reason", [
    ("no json here", "the response contained no JSON object"),
    ("", "the response contained no JSON object"),
    ('{"a": 1} and {"b": 2}', "the response JSON would not parse ("),
    (42, "the provider returned int, not str"),
    (RuntimeError("quota"), "RuntimeError: quota"),
    ('{"strategy": ["semantic"]}', "TypeError: "),
    ('{"types": null}', "TypeError: "),
    ('{"filters": [1]}', "TypeError: "),
])
async def test_llm_fallback_warns_once(caplog, answer, reason):
    caplog.set_level(logging.WARNING, logger="quarlo.memory.planner")
    planner = LLMPlanner(Provider(answer, answer))
    ctx = {"top_k": 4, "customer_id": "c"}
    p = await planner.plan("q", ctx)
    assert p.filters == {"customer_id": "c"} and p.fetch_k == 20 and p.entities == ["c"]  # the rule planner's plan
    await planner.plan("q", ctx)
    (record,) = caplog.records
    assert record.getMessage().startswith("the LLM memory planner fell back to the rule planner: " + reason)
    assert "Reported once per planner instance." in record.getMessage()


async def test_llm_debug_events(structured):
    planner = LLMPlanner(Provider('{"strategy": "recent"}', OSError("down")), debug=True)
    assert (await planner.plan("q")).strategy == StrategyType.RECENT
    await planner.plan("q")
    events = [(lvl, ev) for lvl, ev, _ in structured.records]
    assert events == [("debug", "planner_llm_completed"), ("warning", "planner_llm_failed_fallback"),
                      ("debug", "planner_rule_completed")]
    assert structured.records[1][2]["error"] == "down"


async def test_llm_edges():
    p = await LLMPlanner(Provider('{"query": "   ", "types": {"fact": 1}, "strategy": "Semantic"}')).plan("", None)
    assert p.query == "" and p.types == [MemoryType.FACT] and p.strategy == StrategyType.KEYWORD
    prov = Provider('{"types": "fact", "min_score": null, "temporal": {}}')
    p = await LLMPlanner(prov).plan("q", {"min_score": 0.5, "fetch_k": 7})
    assert p.types == ALL and p.min_score is None and p.fetch_k == 7 and p.temporal.within_days is None
    assert prov.prompts[0][0].endswith("Context: {\"min_score\": 0.5, \"fetch_k\": 7}\n\nq")
    with pytest.raises(TypeError):
        await LLMPlanner(Provider("{}")).plan("q", {"x": object()})
    assert list(inspect.signature(LLMPlanner).parameters) == ["provider", "debug"]


@pytest.mark.parametrize("model, ceiling, expected", [
    (5, 0, 0), (5, 0.0, 0), (7, None, 7), ("7", None, None), (50, 5, 5), (8, 50, 8), (None, 5, 5),
    (8, -1, 8), (None, "10", 10), (5.0, True, 10), (True, None, None),
])
def test_bounded_top_k(model, ceiling, expected):
    assert _bounded_top_k(model, ceiling) == expected
