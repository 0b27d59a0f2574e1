"""Every count, size, time, rate and score the runtime side of the package takes is read one way.

The walk (tests/support/limits_walk.py, `reading_parameters`) finds every parameter of a public
constructor, module function or public method that the stubs declare a plain int or float, or whose
name says it is a count, a time or a budget, in every module but those whose numbers the model-side
walk reads (SKIPPED). Each is driven with the values that are no number of anything: text holding one
("1"), a bool, NaN, for an int a float (1.5), and None where the parameter is not optional. Each is
refused at the call, a TypeError or a ValueError whose text names the parameter and shows the value,
never in the host conversion's words, unless the package documents a meaning for that value
(LENIENT, each with the documented words; the stubs say it too). A value listed there is still driven: it is taken (or fails as an
ordinary value fails), so the table stays true.

The numbers an Engine's configuration holds are walked too: a configured number given as text or a
bool is refused by the configuration or the start, naming the key.
"""
import asyncio
import math
import pathlib
import re
import sys

import pytest

import limits_walk

if str(pathlib.Path(__file__).parent / "runtime" / "agent") not in sys.path:
    sys.path.insert(0, str(pathlib.Path(__file__).parent / "runtime" / "agent"))  # the scripted chat models

# Modules whose numbers the model-side walk reads.
SKIPPED = ("quarlo.providers", "quarlo.runtime.model", "quarlo.runtime.knowledge", "quarlo.rag",
           "quarlo.infrastructure.web", "quarlo.runtime.planning")

UNNAMED = ("Unable to cast", "cannot convert float", "cannot be interpreted as an integer", "incompatible function",
           "incompatible constructor", "must be real number", "not supported between", "unsupported operand",
           "int() argument", "unsupported type for")

ALL = frozenset({"str", "bool", "nan", "float", "None"})

# Values documented with a meaning of their own, by parameter: the labels taken and the documented words.
LENIENT = {
    "quarlo.context.budget.ContextBudget:total_budget":
        (ALL - {"nan"}, "the constructor sets _total to total_budget; the value is not validated"),
    "quarlo.memory.candidate.ScoringCandidate:importance_score":
        (ALL, "nothing is validated or converted"),
    "quarlo.memory.pipeline.consolidate.ConsolidationConfig:dedup_threshold":
        (ALL, "a value record constructed without validation (its run reads the numbers, naming them)"),
    "quarlo.memory.pipeline.consolidate.ConsolidationConfig:forget_threshold":
        (ALL, "a value record constructed without validation (its run reads the numbers, naming them)"),
    "quarlo.memory.pipeline.consolidate.ConsolidationConfig:min_promotion_batch":
        (ALL, "a value record constructed without validation (its run reads the numbers, naming them)"),
    "quarlo.memory.pipeline.consolidate.ConsolidationConfig:promotion_min_confidence":
        (ALL, "a value record constructed without validation"),
    "quarlo.memory.pipeline.consolidate.ConsolidationConfig:promote_aging_after_seconds":
        ({"str", "bool"}, "a value record constructed without validation (NaN refused: no age orders against it)"),
    "quarlo.memory.scoring.KeywordScorer:k1": ({"nan"}, "the constructor checks nothing: k1 and b are stored unchanged"),
    "quarlo.memory.scoring.KeywordScorer:b": ({"nan"}, "the constructor checks nothing: k1 and b are stored unchanged"),
    "quarlo.memory.compressor.DeduplicateStrategy.compress:budget": (ALL, "the budget is not read"),
    "quarlo.memory.strategy.hybrid.HybridStrategy:semantic_weight": (ALL, "nothing is validated"),
    "quarlo.memory.tuning.ScoringPolicyTuner:margin": (ALL, "no argument is validated"),
    "quarlo.memory.tuning.ScoringPolicyTuner:min_pairs": (ALL, "no argument is validated"),
    "quarlo.memory.tuning.ScoringPolicyTuner:samples": (ALL, "no argument is validated"),
    "quarlo.memory.tuning.ScoringPolicyTuner:seed": (ALL, "no argument is validated"),
    "quarlo.tools.providers.RegistryProvider:priority": (ALL, "registry and priority: neither is validated"),
    **{f"quarlo.plugins.registration.{owner}": (ALL, "the registrar passes every value unchanged to the store")
       for owner in ("RegistrationStore.add_event_handler:priority", "RegistrationStore.add_middleware:order",
                     "Registrar.event_handler:priority", "Registrar.middleware:order")},
    "quarlo.tools.builtin.web_search.WebSearchTool.execute:max_results":
        (ALL, "max_results goes to the backend's search exactly as passed (no bounds, no conversion)"),
    "quarlo.tools.policy.RetryPolicy.calculate_delay:attempt":
        ({"float", "bool", "nan"}, "no check of the argument: what the power takes is taken"),
    "quarlo.memory.strategy.rrf.RRFStrategy:k": ({"float"}, "a fusion constant, not a count: any number above -1 "
                                                            "keeps k + rank positive (callers tune it with reals)"),
    "quarlo.memory.text.CosineScorer.score:norm":
        ({"nan"}, "a stored norm as vector_norm gives it (NaN for a vector holding NaN), as score_many reads it"),
    "quarlo.memory.scoring.RecencyScorer.score:half_life_days":
        ({"str", "bool"}, "the time constant is half_life_days when the caller gives one, whatever its value"),
    # A metric's amounts: no operation checks them, and amounts that are not finite are applied unchanged.
    **{f"quarlo.observability.metrics.{owner}:{name}": ({"nan"}, "amounts that are not finite are applied unchanged")
       for owner, name in (("counters.Counter.increment", "amount"), ("counters.Counter.record", "value"),
                           ("gauges.Gauge.increment", "amount"), ("gauges.Gauge.decrement", "amount"),
                           ("gauges.Gauge.set", "value"), ("gauges.Gauge.record", "value"),
                           ("histograms.Histogram.record", "value"))},
    "quarlo.observability.instrument.duration_point:duration_ms":
        ({"nan"}, "duration_point passes any duration through unchanged"),
}

# Parameters the walk cannot drive here, each with its reason.
EXCEPTIONS = {
    "quarlo.runtime.prediction.lesson.LessonSink.record:source_reliability":
        "a declaration the application replaces: it reads none of its arguments",
}


def _rows():
    rows = []
    for param in limits_walk.reading_parameters(SKIPPED):
        marks = [pytest.mark.skip(reason=EXCEPTIONS[param.id])] if param.id in EXCEPTIONS else []
        rows.append(pytest.param(param, id=param.id, marks=marks))
    return rows


def _error(outcome):
    return outcome.error or limits_walk.reported_failure(outcome.value)


def _same_failure(a, b):
    return a is not None and b is not None and type(a) is type(b) and str(a) == str(b)


@pytest.mark.parametrize("param", _rows())
def test_a_number_of_no_kind_is_refused_naming_it_and_the_value(param, tmp_path, monkeypatch):
    # One row a parameter, its wrong kinds driven in turn. Files a call may write go to a fresh directory.
    monkeypatch.chdir(tmp_path)
    lenient, _ = LENIENT.get(param.id, (frozenset(), ""))
    ordinary = None
    for value, label in limits_walk.WRONG_KINDS(param):
        outcome = param.call(value)
        error = _error(outcome)
        shown = f"{param.id}={label}: " + (f"{type(error).__name__}: {error}" if error is not None else "taken")
        if error is not None and ordinary is None:
            ordinary = _error(param.call(1 if limits_walk._int_only(param.annotation) else 1.0))
        if label in lenient:
            # Kept as documented: taken, or failing as an ordinary value fails.
            assert error is None or _same_failure(error, ordinary), shown
            continue
        if _same_failure(error, ordinary):
            continue  # the walk's filled-in neighbours fail the call before the number is read
        assert not outcome.cut, f"{param.id}={label} held the call past the watchdog"
        assert error is not None, shown
        # A TypeError or a ValueError, a family's own validation error, or a failure answered as data.
        assert isinstance(error, Exception), shown
        assert limits_walk.names_it(error, param) and limits_walk.names_the_value(error, value), shown
        assert not any(phrase in str(error) for phrase in UNNAMED), shown


def test_the_walk_reaches_the_runtime_side():
    # A walk gone blind (a stub table misread, the skip list grown over everything) would pass with no rows.
    found = {param.id for param in limits_walk.reading_parameters(SKIPPED)}
    assert {"quarlo.swarm.session.in_memory.InMemorySessionManager:session_timeout",
            "quarlo.swarm.registry.in_memory.InMemoryAgentOrganizationRegistry:max_namespaces",
            "quarlo.runtime.workflow.engine.WorkflowEngine:max_concurrency",
            "quarlo.memory.backend.sqlite.SQLiteBackend.query:within_days",
            "quarlo.memory.compressor.TruncateStrategy.compress:budget",
            "quarlo.tools.mcp.provider.MCPToolProvider:priority",
            "quarlo.observability.metrics.histograms.Histogram.percentile:q",
            "quarlo.runtime.agent.conversation.InMemoryConversationManager.get_history:limit"} <= found
    assert not [key for key in found if key.startswith(SKIPPED)]
    assert set(LENIENT) <= found and set(EXCEPTIONS) <= found, (set(LENIENT) | set(EXCEPTIONS)) - found


# ---- values with a meaning of their own keep it ----


async def _stores_within_days(value, directory):
    import datetime

    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.backend.sqlite import SQLiteBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    now = datetime.datetime.now().replace(microsecond=0)
    answers = []
    for store in (InMemoryBackend(), SQLiteBackend(str(directory / "within.db"))):
        for i, age in enumerate((0, 3, 30)):
            created = now - datetime.timedelta(days=age, hours=1)
            await store.put(MemoryRecord(id=f"r{i}", content="alpha", memory_type=MemoryType.FACT, tenant="t",
                                         version=1, metadata={}, created_at=created, updated_at=created))
        try:
            answers.append(len(await store.query(tenant="t", within_days=value)))
        except (TypeError, ValueError) as error:
            answers.append((type(error), str(error)))
    return answers


@pytest.mark.parametrize("value, expected", [(None, 3), (0, 3), (1, 1), (7, 2), (-1, 0), (2**64, 3)])
async def test_both_memory_stores_read_within_days_alike(tmp_path, value, expected):
    # None or 0 bounds nothing, a negative bound keeps none, one past datetime's range keeps all.
    assert await _stores_within_days(value, tmp_path) == [expected, expected]


@pytest.mark.parametrize("value", [1.5, "1", True, math.nan, math.inf])
async def test_both_memory_stores_refuse_within_days_of_no_kind_alike(tmp_path, value):
    memory, sqlite = await _stores_within_days(value, tmp_path)
    assert memory == sqlite and memory[0] is TypeError, memory
    assert "within_days must be an int or None" in memory[1] and repr(value) in memory[1], memory


@pytest.mark.parametrize("limit, kept", [(0, ["a", "b", "c"]), (2, ["b", "c"]), (-1, ["b", "c"]), (2**64, ["a", "b", "c"])])
async def test_a_conversation_history_limit_keeps_its_slice(limit, kept):
    # The newest `limit` messages; 0 all of them, -k all but the first k.
    from quarlo.runtime.agent.conversation import InMemoryConversationManager

    manager = InMemoryConversationManager()
    for text in ("a", "b", "c"):
        await manager.add_message("c1", {"role": "user", "content": text})
    assert [m["content"] for m in await manager.get_history("c1", limit)] == kept


@pytest.mark.parametrize("cap, admitted", [(None, 2), (0, 2), (1, 1), (-1, 0)])
async def test_a_swarm_namespace_cap_keeps_its_meaning(cap, admitted):
    # None or 0: any number of namespaces; n: n of them beside the default one; below 0: none but the default.
    from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry
    from quarlo.swarm.types.models import OrganizationDescriptor

    registry = InMemoryAgentOrganizationRegistry(max_namespaces=cap)
    await registry.register(OrganizationDescriptor(organization_id="o", name="o"))
    taken = 0
    for tenant in ("t1", "t2"):
        try:
            await registry.register(OrganizationDescriptor(organization_id="p", name="p"), tenant=tenant)
        except Exception as error:  # the cap's own refusal
            assert type(error).__name__ == "SwarmCapacityError", error
            break
        taken += 1
    assert taken == admitted


@pytest.mark.parametrize("value", [math.nan, math.inf, -5.0, 2**64])
def test_a_metric_amount_is_applied_unchanged(value):
    from quarlo.observability.metrics.counters import Counter

    counter = Counter("c")
    counter.increment(value)
    assert repr(counter.get_metric().value) == repr(float(value))


# ---- counts kept as given, read where they are used ----
#
# A retrieval policy's max_providers and an agent request's max_iterations are stored unchanged (the
# agent node hands a configured value on as it is); the planner and the agent loops read them as one
# count: an int (a negative one the cut the planner makes, at least one turn for a loop), and a
# float, text or a bool refused naming it and the value.

async def _planned(value):
    from quarlo.runtime.planning.query.models import QueryPlan
    from quarlo.runtime.planning.retrieval.policy import SourceSelectionPolicy
    from quarlo.runtime.planning.retrieval.rules import RuleRetrievalPlanner

    plan = await RuleRetrievalPlanner().plan(QueryPlan("q", "q", "search"), SourceSelectionPolicy(max_providers=value))
    return len(plan.providers)


def _looped(loop_name):
    async def run(value):
        from agent_scripted import Scripted, reply
        from quarlo.runtime.agent.contracts import AgentRequest
        from quarlo.runtime.agent.runtime import AgentRuntime

        provider = Scripted(*[reply("Final Answer: ok")] * 3)
        result = await AgentRuntime(provider=provider).execute(AgentRequest(loop_name, "q", max_iterations=value))
        return result.status.value
    return run


COUNT_READERS = [("SourceSelectionPolicy max_providers", _planned), ("AgentContext max_iterations", _looped("react")),
                 ("AgentContext max_iterations", _looped("tool"))]


@pytest.mark.parametrize("name, run", COUNT_READERS, ids=["planner", "react-loop", "tool-loop"])
@pytest.mark.parametrize("value", [2.5, "3", True, math.inf])
async def test_a_count_kept_as_given_is_read_as_a_count_where_it_is_used(name, run, value):
    with pytest.raises(TypeError) as info:
        await run(value)
    assert str(info.value) == f"{name} must be an int, not {type(value).__name__} ({value!r})"


@pytest.mark.parametrize("value, expected", [(-1, 2), (0, 0), (2, 2), (2**64, 3)])
async def test_the_planner_cuts_its_providers_by_any_int(value, expected):
    assert await _planned(value) == expected


@pytest.mark.parametrize("loop", ["react", "tool"])
@pytest.mark.parametrize("value", [-1, 0, 2**64])
async def test_a_loop_makes_a_turn_whatever_int_bounds_it(loop, value):
    assert await _looped(loop)(value) == "completed"


# ---- the numbers a configuration holds ----


def _config_rows():
    return [pytest.param(key, value, id=f"config.{key.id}-{label}")
            for key in limits_walk.config_keys() for value, label in (("1", "str"), (True, "bool"))]


# Configured numbers read by conversion: taken, and the Engine starts.
LENIENT_KEYS = {
    **{f"swarm.{name}": "coerce checks only types, by each field's parser: the text 10 is the limit 10"
       for name in ("max_organizations", "max_sessions", "max_audit_entries", "max_proposals", "max_conflicts",
                    "max_status_entries", "max_pending_requests", "max_namespaces", "session_timeout")},
    "memory.options.quota_max_records": "when true, the per-tenant record limit, converted to an integer",
    "memory.options.promotion_min_confidence": "floating-point conversion (a number, or a text holding one)",
    "memory.options.promote_aging_after_seconds": "none stays none; any other value gets the floating-point conversion",
}


@pytest.mark.parametrize("key, value", _config_rows())
async def test_a_configured_number_of_no_kind_is_refused_naming_its_key(tmp_path, monkeypatch, key, value):
    monkeypatch.chdir(tmp_path)
    error, step = await asyncio.wait_for(key.start(value, str(tmp_path)), 10)
    shown = f"{key.id}={value!r} at {step}: {type(error).__name__}: {error}"
    if key.id in LENIENT_KEYS:
        assert error is None, shown
        return
    assert error is not None and isinstance(error, Exception) and step in ("config", "start"), shown
    assert re.search(r"\b%s\b" % re.escape(key.name), str(error)), shown
    assert not any(phrase in str(error) for phrase in UNNAMED), shown
