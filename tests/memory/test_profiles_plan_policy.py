"""Type profiles, memory plans and memory policies."""
import dataclasses

import pytest

from quarlo.memory.plan import IntentType, MemoryPlan, StrategyType, TemporalConstraint
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.profiles import DEFAULT_PROFILE, TYPE_PROFILES, TypeProfile, profile_for
from quarlo.memory.types import MemoryType


def astuple(p):
    return (p.default_ttl, p.base_importance, p.half_life_days, p.retrieval_boost, p.promotable)


@pytest.mark.parametrize("key, expected", [
    (None, (None, 0.3, 90.0, 1.0, False)),
    (MemoryType.WORKING, (3600, 0.2, 1.0, 1.0, True)),
    (MemoryType.SYSTEM, (None, 0.8, 3650.0, 1.0, False)),
    (MemoryType.PREFERENCE, (None, 0.7, 730.0, 1.3, False)),
    ("fact", (None, 0.6, 365.0, 1.2, False)),
    ("no-such-type", (None, 0.3, 90.0, 1.0, False)),
    ([1, 2], (None, 0.3, 90.0, 1.0, False)),
])
def test_profile_for(key, expected):
    assert astuple(profile_for(key)) == expected


def test_profile_table():
    assert [t.value for t in TYPE_PROFILES] == ["working", "context", "interaction", "event", "episode", "fact",
                                                "preference", "relationship", "summary", "procedure", "reflection",
                                                "system"]
    assert TYPE_PROFILES[MemoryType.SUMMARY] == TYPE_PROFILES[MemoryType.REFLECTION]
    assert profile_for(MemoryType.CONTEXT) is TYPE_PROFILES[MemoryType.CONTEXT]
    assert profile_for(None) is DEFAULT_PROFILE
    ctx = TYPE_PROFILES[MemoryType.CONTEXT]
    assert ctx != DEFAULT_PROFILE and TypeProfile(None, 0.3, 90.0, 1.0, False) == DEFAULT_PROFILE
    assert (ctx.default_ttl, ctx.half_life_days) == (86400, 7.0)
    assert hash(ctx) == hash(TypeProfile(86400, 0.3, 7.0))
    with pytest.raises(AttributeError):
        ctx.promotable = True
    with pytest.raises(dataclasses.FrozenInstanceError):
        DEFAULT_PROFILE.base_importance = 1.0
    assert ctx.promotable is False and DEFAULT_PROFILE.base_importance == 0.3


def test_plan_defaults_are_fresh():
    a, b = MemoryPlan(StrategyType.HYBRID, "q"), MemoryPlan(StrategyType.HYBRID, "q")
    assert (a.intent, a.top_k, a.rerank, a.budget, a.graph_depth, a.min_score, a.fetch_k) == (
        IntentType.SEARCH, 10, True, 2000, 1, None, None)
    assert a.temporal == TemporalConstraint() and a.types == list(MemoryType)
    a.entities.append("x")
    a.types.append("y")
    a.temporal.within_days = 3
    a.filters["k"] = 1
    assert b.entities == [] and len(b.types) == 12 and b.temporal.within_days is None and b.filters == {}
    with pytest.raises(TypeError):
        MemoryPlan(StrategyType.KEYWORD)
    assert MemoryPlan("keyword", "q").strategy == "keyword"  # stored unconverted


@pytest.mark.parametrize("top_k, fetch_k, expected", [(10, None, 10), (10, 40, 40), (10, 5, 5), (10, 0, 0),
                                                      (None, None, None)])
def test_effective_k(top_k, fetch_k, expected):
    plan = MemoryPlan(StrategyType.KEYWORD, "q", top_k=top_k, fetch_k=fetch_k)
    assert plan.effective_k == expected
    with pytest.raises(AttributeError):
        plan.effective_k = 3


def test_strategy_and_intent_text_forms():
    assert StrategyType.RRF == "rrf" and IntentType.TRACK == "track"
    assert {StrategyType.RRF: 1}["rrf"] == 1
    assert StrategyType.KEYWORD.value == "keyword" and str(StrategyType.KEYWORD) == "StrategyType.KEYWORD"
    with pytest.raises(ValueError):
        StrategyType("KEYWORD")


def test_policy_queries():
    d = MemoryPolicy.default()
    assert d == MemoryPolicy() and all(d.is_type_allowed(t) for t in MemoryType)
    assert d.is_tenant_allowed("anyone") and d.get_top_k(7) == 7
    p = MemoryPolicy(allowed_types=[MemoryType.FACT, MemoryType.EVENT], excluded_types=[MemoryType.FACT])
    assert [t.value for t in MemoryType if p.is_type_allowed(t)] == ["event"]
    assert p.is_type_allowed("event")
    t1 = MemoryPolicy.for_tenant("t1")
    assert t1.is_tenant_allowed("t1") and not t1.is_tenant_allowed("t2") and t1.user is None
    assert MemoryPolicy.for_tenant("t1", "u1").user == "u1"
    assert not MemoryPolicy(allowed_tenants=[]).is_tenant_allowed("t1")
    assert [MemoryPolicy(top_k=5).get_top_k(n) for n in (10, 3)] == [5, 3]
    assert MemoryPolicy(top_k=0).get_top_k(10) == 0


def test_policy_merge():
    base = MemoryPolicy(top_k=5, max_age=30, exclude_pii=True, custom_filters={"k1": 1, "k2": 2}, user="u1",
                        allowed_tenants=["t1"], permissions=["read"])
    other = MemoryPolicy(top_k=0, max_age=0, exclude_pii=False, custom_filters={"k2": 3, "k3": 4},
                         allowed_tenants=[], user="")
    merged = base.merge(other)
    assert (merged.top_k, merged.max_age, merged.exclude_pii, merged.user) == (5, 30, True, "")
    assert merged.custom_filters == {"k1": 1, "k2": 3, "k3": 4}
    assert base.custom_filters == {"k1": 1, "k2": 2} and other.custom_filters == {"k2": 3, "k3": 4}
    assert merged.allowed_tenants == ["t1"] and merged.permissions == ["read"]
    assert base.merge(MemoryPolicy(user=None)).user == "u1"
    typed = MemoryPolicy(allowed_types=[MemoryType.FACT]).merge(MemoryPolicy(allowed_types=[MemoryType.EVENT]))
    assert typed.allowed_types == [MemoryType.EVENT]


def test_policy_merge_never_widens_admitted_tenants():
    confined = MemoryPolicy.for_tenant("t1")
    wider = confined.merge(MemoryPolicy(allowed_tenants=["t1", "t2"], tenant="t2"))
    assert wider.allowed_tenants == ["t1"]
    assert not wider.is_tenant_allowed("t2") and wider.is_tenant_allowed("t1")
    assert confined.merge(MemoryPolicy(allowed_tenants=["t3"])).allowed_tenants == []
    # A policy that admits every tenant takes the other's list.
    assert MemoryPolicy().merge(MemoryPolicy(allowed_tenants=["t3"])).allowed_tenants == ["t3"]
