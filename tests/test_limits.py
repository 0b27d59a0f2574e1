"""Time limits and count bounds, across the package's public surface.

The walk (tests/support/limits_walk.py) finds every constructor, function and public method parameter
whose name says it is a time (time-out, delay, interval, time-to-live, deadline, horizon, back-off,
seconds, milliseconds, days, ages) and is declared as a number (or as a record of times standing in its
place), and every constructor, function or public method parameter declared as an int whose name says
it bounds a count (retries, attempts, visits, sizes, limits, maxima), and every number a configuration
holds (the configuration records' int and float fields, and the option-map keys a start names as read
whose readers declare them numbers or whose names say they are counts, times or floors). Each is
driven with 2**63-1, 2**64, -1, 0, NaN and infinity:

- a time given as NaN is refused with a ValueError naming the parameter and the value (a TypeError
  where an int or a record is declared): NaN orders against nothing, so a limit of NaN neither passes
  nor holds, and a timer armed for it spins its loop and holds back every other limit of that loop;
- a count or a budget (of tokens, of cost) given as NaN is refused naming it: it is no number of
  anything, and compared with a size or a spend it neither passes nor holds;
- a count bound at 2**63-1, 2**64 or infinity either works as the largest bound or is refused naming
  it, never read back as zero or less, never refused under another parameter's name;
- -1 and 0, and a time past 64 bits or infinite, either work or are refused naming the parameter:
  the call goes as it goes with an ordinary value (the same result or the same failure, a time that
  is up at once aside), and the value made is held as given;
- a configured number, written in the configuration given to an Engine, either starts it (and the
  runtimes that read the key build) or is refused by the configuration or the start, not by a later
  build, naming the key as written and no other key of its section, never in the host conversion's
  words; NaN is never taken.

- every number a public constructor takes (each parameter the stubs declare an int or a float,
  whatever its name), at each of those values, is taken (a bound past 64 bits or infinite held as the
  largest bound, never as a small or negative one) or refused naming the parameter, in the package's
  own words rather than the host conversion's; so is every number a public method takes, and every
  int or float field of a request record (a record a public method takes), made into the record and
  driven through that method, a failure it answers as data (`success` False) judged like one raised.

Left out by rule, not by name: errors' constructors (they report the limit that passed and check
nothing), results' and reports' constructors (their counts say what a run did), methods an interface
leaves to its subclasses, and values that say how long something took or is expected to take
(latency, duration, elapsed, estimates: reported, never waited on).
EXCEPTIONS lists the few others, each with its reason; DOCUMENTED the values documented with a meaning
of its own.
"""
import asyncio
import importlib
import math
import re

import pytest

import limits_walk

EXCEPTIONS = {
    "quarlo.memory.backend.qdrant.QdrantBackend.query:within_days":
        "the walk has no Qdrant server to make one on; the memory store tests drive it on the stand-in",
    "quarlo.memory.backend.qdrant.QdrantBackend:vector_size":
        "made, it reaches its server at once, and the walk has none (the size is a dimension, checked for overflow)",
}

# Values with a meaning of their own, held as that meaning rather than as given.
DOCUMENTED = {
    ("quarlo.tools.mcp.transport.StdioTransport:max_message_bytes", 0): "0 selects MAX_MESSAGE_BYTES",
    ("quarlo.tools.builtin.web_search.WebSearchTool.execute:max_results", math.nan):
        "max_results reaches the backend's search exactly as passed, which reads it",
    ("quarlo.memory.contracts.MemorySearchQuery:limit", math.nan):
        "the query stores what it is given; its search reads the limit (a search query's numbers, below)",
}



def _params(found, values):
    rows = []
    for param in found:
        if limits_walk.is_error_class(param) or limits_walk.is_interface(param) or limits_walk.is_report(param):
            continue
        for value, label in values:
            marks = []
            if param.id in EXCEPTIONS:
                marks.append(pytest.mark.skip(reason=EXCEPTIONS[param.id]))
            elif (param.id, value) in DOCUMENTED:
                marks.append(pytest.mark.skip(reason=DOCUMENTED[(param.id, value)]))
            rows.append(pytest.param(param, value, id=f"{param.id}-{label}", marks=marks))
    return rows


def _edges(*labels):
    return [(value, label) for value, label in limits_walk.EDGES if label in labels]


def _time_rows(*labels):
    return _params((p for p in limits_walk.time_parameters() if not limits_walk.is_measured(p.name)), _edges(*labels))


def _count_rows(*labels):
    return _params(limits_walk.count_parameters(), _edges(*labels))


def _refused_naming_it(error, param):
    # Any ordinary error that says which parameter it refuses: a ValueError, a TypeError, an
    # OverflowError, or a family's own validation error.
    return isinstance(error, Exception) and limits_walk.names_it(error, param)


def _same_failure(a, b):
    return type(a) is type(b) and str(a) == str(b)


def _ordinary(param, count):
    """A value the parameter takes as users give it, to compare with."""
    if count:
        return LARGE
    return 1 if limits_walk._int_only(param.annotation) else 1.0


LARGE = 10**6  # a bound as large as a caller would give, to compare with
HUGE_IDS = [(2**63 - 1, "2**63-1"), (2**64, "2**64")]
LONG = (2**63 - 1, 2**64, math.inf)  # a time this long may outlast the walk's watchdog


@pytest.mark.parametrize("param, value", _time_rows("nan"))
def test_a_nan_time_is_refused_naming_it(param, value):
    outcome = param.call(value)
    assert not outcome.cut, f"{param.id}: NaN held the call past the watchdog"
    error = outcome.error
    assert error is not None, f"{param.id}: NaN accepted"
    if isinstance(error, TypeError) and (limits_walk._int_only(param.annotation) or limits_walk.is_time_record(param)):
        assert limits_walk.names_it(error, param), f"{param.id}: {error!r}"  # a float is no int, nor a record
        return
    assert isinstance(error, ValueError), f"{param.id}: {type(error).__name__}: {error}"
    assert limits_walk.names_it(error, param) and "nan" in str(error), f"{param.id}: {error}"


def _budget_rows():
    return _params((p for p in limits_walk.budget_parameters() if not limits_walk.COUNT_NAME.match(p.name)),
                   _edges("nan"))


@pytest.mark.parametrize("param, value", _count_rows("nan") + _budget_rows())
def test_a_nan_count_or_budget_is_refused_naming_it(param, value):
    outcome = param.call(value)
    assert not outcome.cut, f"{param.id}: NaN held the call past the watchdog"
    if outcome.error is not None and _same_failure(outcome.error, param.call(LARGE).error):
        return  # the walk's filled-in neighbours fail the call before the count is read
    assert outcome.error is not None, f"{param.id}: NaN accepted" + (
        f", held as {limits_walk.held(outcome.made, param)!r}" if outcome.made is not None else "")
    assert _refused_naming_it(outcome.error, param), f"{param.id}: {type(outcome.error).__name__}: {outcome.error}"


def _works_as_an_ordinary_value(param, value, outcome, count):
    """The call went as it goes with an ordinary value, and the object made holds the value given."""
    ordinary = param.call(_ordinary(param, count))
    if outcome.cut or ordinary.cut:
        # A wait as long as the value asks may outlast the watchdog; a call the ordinary value holds
        # as long leaves nothing to compare.
        assert ordinary.cut or (not count and value in LONG), f"{param.id}: {value!r} held the call past the watchdog"
        return
    if outcome.error is not None and not (not count and value <= 0 and isinstance(outcome.error, TimeoutError)):
        assert _same_failure(outcome.error, ordinary.error), (
            f"{param.id}: {value!r} gave {outcome.error!r}, {_ordinary(param, count)!r} gave {ordinary.error!r}")
        return
    held = limits_walk.held(outcome.made, param)
    if held is None:
        return
    if value in (2**63 - 1, 2**64):
        assert held >= LARGE, f"{param.id}: {value} read back as {held!r}"
    else:
        assert held == value, f"{param.id}: {value!r} read back as {held!r}"


@pytest.mark.parametrize("param, value", _time_rows("2**63-1", "2**64", "-1", "0", "inf"))
def test_a_time_at_its_edges_works_or_is_refused_naming_it(param, value):
    if limits_walk.is_time_record(param):
        pytest.skip("a number in a record's place is refused by type only where it is NaN")
    outcome = param.call(value)
    if _refused_naming_it(outcome.error, param):
        return
    _works_as_an_ordinary_value(param, value, outcome, count=False)


@pytest.mark.parametrize("param, value", _count_rows("-1", "0"))
def test_a_count_of_0_or_less_works_or_is_refused_naming_it(param, value):
    outcome = param.call(value)
    if _refused_naming_it(outcome.error, param):
        return
    _works_as_an_ordinary_value(param, value, outcome, count=True)


@pytest.mark.parametrize("param, value", _count_rows("2**63-1", "2**64", "inf"))
def test_a_huge_count_bound_is_the_largest_or_refused_naming_it(param, value):
    outcome = param.call(value)
    if _refused_naming_it(outcome.error, param):
        return
    # Otherwise the call must go as it goes with a large bound: the same result or the same failure
    # (the walk's filled-in neighbours may fail it either way), and a bound read back no smaller.
    large = param.call(LARGE)
    if outcome.error is not None or large.error is not None:
        assert _same_failure(outcome.error, large.error), (
            f"{param.id}: {value} gave {outcome.error!r}, {LARGE} gave {large.error!r}")
        return
    assert outcome.cut == large.cut, f"{param.id}: {value} cut {outcome.cut}, {LARGE} cut {large.cut}"
    held, held_large = limits_walk.held(outcome.made, param), limits_walk.held(large.made, param)
    if held is not None:
        assert held >= (held_large if held_large is not None else LARGE) and held > 0, (
            f"{param.id}: {value} read back as {held}")


UNNAMED = ("Unable to cast", "cannot convert float", "cannot be interpreted as an integer", "incompatible function",
           "incompatible constructor", "slice indices")  # the host conversion's words, which name no parameter


def _number_rows(found):
    rows = []
    for param in found:
        if limits_walk.is_error_class(param) or limits_walk.is_report(param) or limits_walk.is_interface(param):
            continue
        marks = [pytest.mark.skip(reason=EXCEPTIONS[param.id])] if param.id in EXCEPTIONS else []
        rows.append(pytest.param(param, id=param.id, marks=marks))
    return rows


@pytest.mark.parametrize("param", _number_rows(limits_walk.number_parameters()))
def test_every_constructor_number_is_taken_or_refused_naming_it(param):
    _taken_or_refused_naming_it(param)


def test_every_typed_number_field_refuses_a_bool():
    # A constructor number whose type is held (text refused in the record's own words) refuses True
    # in the same words: True is no count, size or time, and read as 1 it would pass as one.
    typed = 0
    wrong = []
    for param in limits_walk.number_parameters():
        refusal = param.call("1").error
        if not (isinstance(refusal, TypeError) and f".{param.name} must be " in str(refusal)):
            continue
        typed += 1
        error = param.call(True).error
        if not (isinstance(error, TypeError) and f".{param.name} must be " in str(error) and "not bool" in str(error)):
            wrong.append(f"{param.id}: {error!r}")
    assert typed > 50 and not wrong, wrong


@pytest.mark.parametrize("param", _number_rows(limits_walk.method_number_parameters()
                                               + limits_walk.field_number_parameters()))
def test_every_method_number_and_request_field_is_taken_or_refused_naming_it(param, tmp_path, monkeypatch):
    # A method's int and float parameters, and a request record's int and float fields made into the
    # record a method takes, read where that method reads them: a value the host conversion cannot
    # hold is refused naming what the caller wrote, not in the conversion's words. Files a call may
    # write go to a fresh directory.
    monkeypatch.chdir(tmp_path)
    _taken_or_refused_naming_it(param)


def _taken_or_refused_naming_it(param):
    # One row a parameter, the six values driven in turn: the walk stays one call per value.
    ordinary = None
    for value, label in limits_walk.EDGES:
        outcome = param.call(value)
        error = outcome.error or limits_walk.reported_failure(outcome.value)
        if error is not None:
            if ordinary is None:
                ordinary = param.call(1 if limits_walk._int_only(param.annotation) else 1.0)
            if _same_failure(error, ordinary.error or limits_walk.reported_failure(ordinary.value)):
                continue  # the walk's filled-in neighbours fail the call before the number is read
            shown = f"{param.id}={label}: {type(error).__name__}: {error}"
            assert isinstance(error, Exception) and limits_walk.names_it(error, param), shown
            assert not any(phrase in str(error) for phrase in UNNAMED), shown
            continue
        held = limits_walk.held(outcome.made, param)
        if held is not None and label in ("2**63-1", "2**64", "inf"):
            assert held >= LARGE, f"{param.id}={label} held as {held!r}"


def test_the_method_and_field_walks_reach_the_operations_that_read_the_numbers():
    # Found from the stubs: a walk gone blind (a stub table misread) would pass with no rows.
    found = {param.id for param in limits_walk.method_number_parameters() + limits_walk.field_number_parameters()}
    assert {"quarlo.runtime.policy.RetryPolicy.get_delay:attempt",
            "quarlo.foundation.resilience.retry.RetryPolicy.get_delay:attempt",
            "quarlo.memory.graph.MemoryGraph.traverse:depth",
            "quarlo.runtime.budget.ExecutionBudget.consume:tokens",
            "quarlo.runtime.reflection.runtime.ReflectionRuntime.list_reflections:limit",
            "quarlo.memory.runtime.MemoryRuntime.search:query.graph_depth",
            "quarlo.memory.runtime.MemoryRuntime.search:query.limit"} <= found, sorted(found)[:5]


def test_the_constructor_walk_reaches_the_classes_a_module_makes_on_first_use():
    # Found from the stubs, not from what a module holds before its names are first read.
    found = {param.id for param in limits_walk.number_parameters()}
    assert {"quarlo.observability.logging.enhanced.ObservabilityLogger:level",
            "quarlo.infrastructure.web.rate_limiter.RateLimiter:max_per_second",
            "quarlo.tools.policy.CircuitBreaker:failure_threshold"} <= found, sorted(found)[:5]


# ---- the main bounds, driven for real at the largest values ----


class FailsTwice:
    """An operation failing its first two calls and answering "ok" from the third."""

    def __init__(self):
        self.calls = 0

    async def __call__(self, *args, **kwargs):
        self.calls += 1
        if self.calls < 3:
            raise ConnectionError("not yet")
        return "ok"


async def _foundation_retry(bound):
    from quarlo.foundation.resilience.retry import RetryPolicy

    op = FailsTwice()
    return await RetryPolicy(max_retries=bound, base_delay_ms=0.0).execute(op), op.calls


async def _web_retry(bound):
    from quarlo.infrastructure.web.retry import with_retry

    op = FailsTwice()
    return await with_retry(op, max_retries=bound, backoff_factor=0), op.calls


async def _workflow_node_retry(bound):
    from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
    from quarlo.runtime.workflow.engine import WorkflowEngine

    class Step:
        node_type = "step"
        calls = 0

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            Step.calls += 1
            return NodeOutput(node.name, Step.calls >= 3, {"value": "ok"} if Step.calls >= 3 else None,
                              error=None if Step.calls >= 3 else "not yet")

    node = NodeDefinition("x", "step", {}, retry_policy={"max_retries": bound, "initial_delay_ms": 0})
    out = await WorkflowEngine({"step": Step()}).execute_node(node, WorkflowContext("run-1", "wf", {}))
    return (out.output or {}).get("value"), Step.calls


async def _caches_hold(bound):
    from quarlo.foundation.cache.memory import MemoryCache
    from quarlo.infrastructure.web.cache import WebCache

    memory, web = MemoryCache(max_size=bound), WebCache(max_size=bound)
    for i in range(3):
        await memory.set(f"k{i}", i)
        await web.set(f"http://h/{i}", {"i": i})
    return [await memory.get(f"k{i}") for i in range(3)] + [(await web.get(f"http://h/{i}"))["i"] for i in range(3)], 3


REFUSED = OverflowError  # a field whose C++ integer holds 64 bits refuses a bound past them, naming it


@pytest.mark.parametrize("run, bound, expected", [
    pytest.param(_foundation_retry, 2**63 - 1, ("ok", 3), id="foundation-retry-policy-2**63-1"),
    pytest.param(_foundation_retry, 2**64, REFUSED, id="foundation-retry-policy-2**64"),
    *(pytest.param(_web_retry, bound, ("ok", 3), id=f"web-with-retry-{label}") for bound, label in HUGE_IDS),
    *(pytest.param(_caches_hold, bound, ([0, 1, 2, 0, 1, 2], 3), id=f"memory-and-web-caches-{label}")
      for bound, label in HUGE_IDS),
    *(pytest.param(_workflow_node_retry, bound, ("ok", 3), id=f"workflow-node-retries-{label}")
 for bound, label in HUGE_IDS),
])
async def test_the_largest_bounds_work_as_large_ones(clock, run, bound, expected):
    clock.auto_advance()
    if expected is REFUSED:
        with pytest.raises(OverflowError, match="max_retries"):
            await run(bound)
        return
    assert await asyncio.wait_for(run(bound), 10) == expected


def _stored(history, id_attr, count=3):
    from types import SimpleNamespace

    for i in range(count):
        history.store(SimpleNamespace(**{id_attr: f"r{i}"}, execution_id="e", reflection_type="x",
                                      evaluation_type="x"))
    return history


async def _graph_chain():
    from quarlo.memory.graph import MemoryGraph

    graph = MemoryGraph()
    for source, target in (("a", "b"), ("b", "c"), ("c", "d")):
        await graph.create(source, target, "related_to")
    return graph


def _reflection_lists():
    from quarlo.runtime.reflection.history.manager import InMemoryReflectionHistoryManager
    from quarlo.runtime.reflection.registry.reflection_registry import InMemoryReflectionRegistry

    history = _stored(InMemoryReflectionHistoryManager(), "reflection_id")
    registry = InMemoryReflectionRegistry()
    for i in range(3):
        registry.register(history.get(f"r{i}"))
    return history, registry


@pytest.mark.parametrize("read", [
    pytest.param(lambda bound: __import__("quarlo.runtime.policy", fromlist=["x"]).RetryPolicy().get_delay(bound),
                 id="runtime-retry-policy-get-delay"),
    pytest.param(lambda bound: __import__("quarlo.foundation.resilience.retry", fromlist=["x"]).RetryPolicy()
                 .get_delay(bound), id="foundation-retry-policy-get-delay"),
    pytest.param(lambda bound: len(_reflection_lists()[0].all(limit=bound)), id="reflection-history-all"),
    pytest.param(lambda bound: len(_reflection_lists()[0].list_by_execution("e", limit=bound)),
                 id="reflection-history-by-execution"),
    pytest.param(lambda bound: len(_reflection_lists()[1].all(bound)), id="reflection-registry-all"),
    pytest.param(lambda bound: len(_stored(__import__("quarlo.runtime.evaluation.history.manager", fromlist=["x"])
                                           .InMemoryEvaluationHistoryManager(), "evaluation_id")
                                   .list_by_execution("e", limit=bound)), id="evaluation-history-by-execution"),
    pytest.param(lambda bound: len(asyncio.run(_traverse(bound))), id="memory-graph-traverse"),
])
@pytest.mark.parametrize("bound", [2**63 - 1, 2**64, 2**200], ids=["2**63-1", "2**64", "2**200"])
def test_a_method_bound_past_64_bits_reads_as_the_largest(read, bound):
    # As far along as a retry goes (the delay capped), every result kept, every linked record reached.
    assert read(bound) == read(LARGE)


async def _traverse(depth):
    graph = await _graph_chain()
    return await graph.traverse("a", depth=depth)


@pytest.mark.parametrize("call, name", [
    (lambda b: b.can_afford(tokens=math.nan), "tokens"),
    (lambda b: b.consume(tokens=math.inf), "tokens"),
    (lambda b: b.consume(cost=math.nan), "cost"),
    (lambda b: b.can_afford(cost=math.nan), "cost"),
])
def test_a_budget_charge_that_is_no_number_is_refused_naming_it(call, name):
    from quarlo.runtime.budget import ExecutionBudget

    budget = ExecutionBudget(max_tokens=100, max_cost=1.0, max_time_ms=1000.0, max_retries=3)
    with pytest.raises((TypeError, ValueError), match=rf"\b{name}\b"):
        call(budget)
    assert (budget.tokens_used, budget.cost_incurred) == (0, 0.0)  # nothing charged


def test_a_token_charge_past_64_bits_is_past_every_limit():
    from quarlo.runtime.budget import ExecutionBudget

    budget = ExecutionBudget(max_tokens=LARGE, max_cost=1.0, max_time_ms=1000.0, max_retries=3)
    assert budget.can_afford(tokens=LARGE) and not budget.can_afford(tokens=2**64)
    assert budget.can_afford(tokens=-2**64)
    budget.consume(tokens=2**64)
    assert budget.tokens_used == 2**63 - 1 and budget.is_exceeded() and not budget.can_afford(tokens=1)


class _Embeds:
    """An embedding provider giving every text the records' own vector."""

    async def embed(self, text):
        return [1.0, 0.5]


def _strategy(name):
    from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RecentStrategy, SemanticStrategy

    return {"keyword": KeywordStrategy, "recent": RecentStrategy, "semantic": lambda: SemanticStrategy(_Embeds()),
            "hybrid": lambda: HybridStrategy(_Embeds())}[name]()


@pytest.mark.parametrize("strategy", ["keyword", "semantic", "hybrid", "recent"])
@pytest.mark.parametrize("backend", ["memory", "sqlite"])
async def test_a_search_bound_past_64_bits_reads_as_the_largest(tmp_path, backend, strategy):
    # The query's numbers are read where the search reads them, after the query was made: the same
    # page as with a large bound, never a failure in the host conversion's words. (An infinite one is
    # a float, which no count is: the table of readings below has it refused.)
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.backend.sqlite import SQLiteBackend
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    store = InMemoryBackend() if backend == "memory" else SQLiteBackend(str(tmp_path / "memory.db"))
    runtime = await asyncio.to_thread(limits_walk.memory_runtime, store, _strategy(strategy))
    context = TenantContext("walk", user_id="walker")

    async def page(**bound):
        result = await runtime.search(MemorySearchQuery(text="alpha", **bound), context)
        assert result.success, (bound, result.error)
        return sorted(hit.id for hit in result.data.items)

    for name in ("graph_depth", "limit"):
        expected = await page(**{name: LARGE})
        assert expected == ["a", "b", "c"]
        for bound in (2**63 - 1, 2**64, 2**200):
            assert await page(**{name: bound}) == expected, (name, bound)


@pytest.mark.parametrize("made", ["made", "set"])
@pytest.mark.parametrize("value", [math.nan, 1.5])
@pytest.mark.parametrize("name", ["graph_depth", "limit"])
async def test_a_search_query_keeps_its_counts_and_its_search_reads_them(name, value, made):
    # One reading at one place: the query stores any value, when made or set later, and its search
    # refuses what no count is, NaN as 1.5, in the same words.
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    query = MemorySearchQuery(text="alpha", **({name: value} if made == "made" else {}))
    if made == "set":
        setattr(query, name, value)
    assert getattr(query, name) is value
    runtime = await asyncio.to_thread(limits_walk.memory_runtime)
    result = await runtime.search(query, TenantContext("walk", user_id="walker"))
    assert not result.success and result.error_code == "TypeError", result
    assert re.fullmatch(rf"MemorySearchQuery {name} must be an int( >= 0)? or None, not float \({value!r}\)",
                        result.error), result.error


# ---- a retry whose operation never succeeds ----


class Runaway(BaseException):
    """Raised by an operation called far more often than a run cut after a few passes of the loop calls
    it: a retry loop that never lets the loop run ends with it, instead of holding the loop for ever."""


class NeverSucceeds:
    RUNAWAY = 10**5

    def __init__(self):
        self.calls = 0

    def fail(self):
        self.calls += 1
        if self.calls >= self.RUNAWAY:
            raise Runaway(f"{self.calls} attempts without a pass of the loop")


async def _node_never(bound, op):
    from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
    from quarlo.runtime.workflow.engine import WorkflowEngine

    class Step:
        node_type = "step"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            op.fail()
            return NodeOutput(node.name, False, None, error="never")

    node = NodeDefinition("x", "step", {}, retry_policy={"max_retries": bound, "initial_delay_ms": 0})
    return await WorkflowEngine({"step": Step()}).execute_node(node, WorkflowContext("run-1", "wf", {}))


async def _foundation_never(bound, op):
    from quarlo.foundation.resilience.retry import RetryPolicy

    async def attempt():
        op.fail()
        raise ConnectionError("never")

    return await RetryPolicy(max_retries=bound, base_delay_ms=0.0).execute(attempt)


async def _web_never(bound, op):
    from quarlo.infrastructure.web.retry import with_retry

    async def attempt():
        op.fail()
        raise ConnectionError("never")

    return await with_retry(attempt, max_retries=bound, backoff_factor=0)


async def _tool_never(bound, op):
    from quarlo.core.types import ToolCall
    from quarlo.tools import (RetryPolicy, ToolCategory, ToolDescriptor, ToolExecutionPolicy, ToolProvider,
                              ToolProviderRegistry, ToolRuntime)

    class Provider(ToolProvider):
        name, priority = "p", 50

        async def has_tool(self, name):
            return True

        async def describe(self, name):
            return ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, "p", "a tool")

        async def list_tools(self):
            return []

        async def execute(self, tool_call, context):
            op.fail()
            raise RuntimeError("never")

        async def health_check(self):
            return True

    registry = ToolProviderRegistry()
    registry.register(Provider())
    retry = RetryPolicy(max_retries=bound, initial_delay_ms=0)
    runtime = ToolRuntime(registry, policy=ToolExecutionPolicy(retry=retry))
    return await runtime.execute(ToolCall("1", "t"), None)


async def _delegation_never(bound, op):
    from quarlo.organization.delegation.strategies import RetryStrategy
    from quarlo.organization.types.enums import DelegationStatus
    from quarlo.organization.types.models import DelegationRequest, DelegationResult

    async def executor(request):
        op.fail()
        return DelegationResult(delegation_id=request.delegation_id, status=DelegationStatus.FAILED)

    request = DelegationRequest(delegation_id="d", target_agent_id="a", task_input={}, metadata={"backoff": 0})
    request.max_retries = bound
    return await RetryStrategy().execute(request, executor)


NEVER = [("workflow-node", _node_never, HUGE_IDS), ("foundation-retry-policy", _foundation_never, HUGE_IDS[:1]),
         ("web-with-retry", _web_never, HUGE_IDS), ("tool-runtime", _tool_never, HUGE_IDS),
         ("delegation-retry", _delegation_never, HUGE_IDS)]


@pytest.mark.parametrize("run, bound", [pytest.param(run, bound, id=f"{name}-{label}")
                                        for name, run, bounds in NEVER for bound, label in bounds])
async def test_a_retry_that_never_succeeds_lets_the_loop_run(clock, run, bound):
    # No delay between attempts, and the manual clock standing still: a time-out around the run still
    # fires, and another task keeps running meanwhile.
    op, ticks = NeverSucceeds(), [0]

    async def ticker():
        while True:
            ticks[0] += 1
            await asyncio.sleep(0)

    task = asyncio.create_task(ticker())
    try:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(run(bound, op), 0.01)
    except Runaway as runaway:
        pytest.fail(f"the run held the loop: {runaway}")
    finally:
        task.cancel()
    assert op.calls > 1 and ticks[0] > 1, (op.calls, ticks[0])


@pytest.mark.parametrize("subclassed", [False, True], ids=["the-class", "a-subclass"])
def test_a_checked_record_refuses_nan_however_it_is_made(subclassed):
    # The class itself is made by the record kit's direct constructor, a subclass through __init__:
    # both run the check, and a good value makes the same record either way.
    from quarlo.runtime.agent.contracts import AgentRequest

    cls = type("Mine", (AgentRequest,), {}) if subclassed else AgentRequest
    with pytest.raises(ValueError, match="AgentRequest timeout must be a number, not nan"):
        cls("a", "hi", timeout=math.nan)
    made = cls("a", "hi", timeout=5.0)
    assert (type(made), made.timeout, made.input) == (cls, 5.0, "hi")


# ---- the numbers a configuration holds ----

def _config_rows():
    return [pytest.param(key, value, id=f"config.{key.id}-{label}")
            for key in limits_walk.config_keys() for value, label in limits_walk.EDGES]


@pytest.mark.parametrize("key, value", _config_rows())
async def test_a_configured_number_at_its_edges_starts_or_is_refused_naming_its_key(tmp_path, monkeypatch, key, value):
    # The configuration a user writes, with the key at the value, given to an Engine and started,
    # then the runtimes that read it built: it goes through, or the configuration or the start (not
    # a later build) refuses it naming the key as written, in the package's own words and naming no
    # other key of its section.
    monkeypatch.chdir(tmp_path)
    error, step = await asyncio.wait_for(key.start(value, str(tmp_path)), 10)
    if error is None:
        assert not (isinstance(value, float) and math.isnan(value)), f"{key.id}: NaN accepted"
        return
    text, shown = str(error), f"{key.id}={value!r} at {step}: {type(error).__name__}: {error}"
    assert isinstance(error, Exception) and step in ("config", "start"), shown
    assert re.search(r"\b%s\b" % re.escape(key.name), text), shown
    assert not any(phrase in text for phrase in UNNAMED), shown
    assert not [other for other in key.siblings if re.search(r"\b%s\b" % re.escape(other), text)], shown


def test_the_configuration_walk_reaches_every_section_that_holds_numbers():
    # A walk gone blind (a start that stopped listing the keys it reads) would pass with no rows.
    reached = {key.path[0] for key in limits_walk.config_keys()}
    assert {"memory", "knowledge", "prediction", "swarm", "observability", "tools", "providers", "agents"} <= reached


# ---- one reading for each kind of number ----
#
# A count (a limit, a top k) is an int >= 0, past 64 bits the largest; a time is a number of its unit,
# never NaN; a score floor any number but NaN. Anything else is refused at the call, naming the
# parameter and the value given: a TypeError for a value of the wrong kind (a float, text, a bool,
# None where no meaning is given), a ValueError for one out of range. A value with a meaning of its own
# keeps it, and both memory stores answer one value alike.


def _memory_records():
    import datetime

    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    now = datetime.datetime.now().replace(microsecond=0)
    return [MemoryRecord(id=f"r{i}", content="alpha", memory_type=MemoryType.FACT, tenant="t", version=1,
                         metadata={}, created_at=now, updated_at=now, embedding=[1.0, 0.1 * i]) for i in range(5)]


async def _memory_store(kind, directory):
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.backend.sqlite import SQLiteBackend

    store = InMemoryBackend() if kind == "memory" else SQLiteBackend(str(directory / f"readings-{kind}.db"))
    for record in _memory_records():
        await store.put(record)
    return store


async def _query_limit(kind, value, directory):
    return len(await (await _memory_store(kind, directory)).query(tenant="t", limit=value))


async def _feedback_limit(kind, value, directory):
    return len(await (await _memory_store(kind, directory)).list_feedback("t", limit=value))


async def _search_limit(value, directory):
    return len(await (await _memory_store("sqlite", directory)).search([1.0, 0.0], tenant="t", limit=value))


async def _search_threshold(value, directory):
    store = await _memory_store("sqlite", directory)
    return len(await store.search([1.0, 0.0], tenant="t", score_threshold=value))


async def _query_field(name, value, directory):
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    query = MemorySearchQuery(text="alpha")
    setattr(query, name, value)  # the record keeps what it is given; the search reads it
    runtime = await asyncio.to_thread(limits_walk.memory_runtime)
    result = await runtime.search(query, TenantContext("walk", user_id="walker"))
    if not result.success:
        raise _Reported(result.error)
    return len(result.data.items)


class _Reported(Exception):
    """A failure the operation answered as data: its text is judged like a raised error's."""


async def _vector_top_k(value, directory):
    from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore

    store = InMemoryVectorStore()
    for i in range(5):
        await store.store(f"k{i}", [1.0, 0.1 * i], {})
    return len(await store.search([1.0, 0.0], value))


async def _content_top_k(value, directory):
    from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore

    store = InMemoryContentStore()
    for i in range(5):
        await store.store(f"k{i}", "alpha " * (i + 1))
    return len(await store.search_text("alpha", value))


async def _audit_limit(value, directory):
    from quarlo.observability.audit.base import AuditLogger

    logger = AuditLogger()
    for i in range(5):
        logger.log("e", "a", "t", f"n{i}")
    return len(logger.query(limit=value))


def _sized_cache(value):
    from quarlo.foundation.cache.memory import MemoryCache

    return MemoryCache(max_size=value)


class _Inner:
    """An LLM provider stand-in counting its completions."""

    def __init__(self):
        self.calls = 0

    async def complete(self, prompt, **kwargs):
        self.calls += 1
        return f"answer {self.calls}"


async def _caching_ttl(value, directory):
    # How many of two identical completions reach the provider.
    from quarlo.providers.resilience import CachingProvider

    inner = _Inner()
    wrapper = CachingProvider(inner, ttl=value)
    for _ in range(2):
        await wrapper.complete("same")
    return inner.calls


def _made(make):
    async def run(value, directory):
        return make(value) is not None
    return run


async def _with_retry_backoff(value, directory):
    from quarlo.infrastructure.web.retry import with_retry

    async def operation():
        return "ok"

    return await with_retry(operation, max_retries=0, backoff_factor=value)


def _mcp(value):
    from quarlo.tools.mcp.session import MCPSession

    return MCPSession(object(), timeout=value)


def _rate_limited(value):
    from quarlo.providers.resilience import RateLimitedProvider

    return RateLimitedProvider(_Inner(), min_interval=value)


def _memory_cache(value):
    from quarlo.foundation.cache.memory import MemoryCache

    return MemoryCache(default_ttl=value)


def _breaker(module, **fixed):
    def make(value):
        import importlib

        cls = importlib.import_module(module).CircuitBreaker
        name = "recovery_timeout" if "plugin_name" in fixed else "recovery_timeout_ms"
        return cls(**fixed, **{name: value})
    return make


def _field(path, name, shown=None, wrap=lambda value: value, **fixed):
    """Makes the class at `path` with `name` given the value; the run gives back what it holds for it."""
    module, _, cls = path.rpartition(".")

    async def run(value, directory):
        made = getattr(importlib.import_module(module), cls)(**fixed, **{name: wrap(value)})
        return getattr(made, shown or name)
    return run


_ANTHROPIC, _GEMINI = "quarlo.providers.anthropic.AnthropicProvider", "quarlo.providers.gemini.GeminiProvider"
_REQUEST = "quarlo.runtime.model.contracts.request.ModelRequest"
_STREAM = "quarlo.runtime.model.contracts.streaming.StreamOptions"


def _walked(owner, name):
    """The constructor parameter the walk found, made with the value; the run gives back what the made
    object holds for it."""
    async def run(value, directory):
        (param,) = [p for p in limits_walk.number_parameters() if p.owner == owner and p.name == name]
        outcome = param.call(value)
        if outcome.error is not None:
            raise outcome.error
        return limits_walk.held(outcome.made, param)
    return run


# Record fields whose ints and times are kept as given (None, 0 and negative ones too): only a value of
# another kind is refused, in the record's own words ("<Record>.<field> must be ...").
_KEPT_COUNTS = {
    "runtime.knowledge.planning.planning.KnowledgePlan": ["top_k"],
    "runtime.knowledge.planning.retrieval.RetrievalExecutionPlan": ["max_chunks"],
    "runtime.knowledge.policies.citation.CitationPolicy": ["max_citations"],
    "runtime.knowledge.policies.retrieval.RerankConfig": ["top_k"],
    "runtime.knowledge.policies.retrieval.RetrievalPolicy": ["max_chunks", "max_chunks_per_source"],
    "runtime.knowledge.policies.source.SourceSelectionPolicy": ["max_per_source"],
    "runtime.knowledge.pipeline.search.KnowledgeSearchRequest": ["max_chunks"],
    "runtime.knowledge.pipeline.ingest.KnowledgeIngestRequest": ["chunk_size", "chunk_overlap"],
    "runtime.knowledge.processing.post.PostProcessingConfig": ["max_overlap_chars"],
    "runtime.knowledge.contracts.models.KnowledgeRetrievalRequest": ["max_chunks"],
    "runtime.knowledge.contracts.retrieval.RetrievalRequest": ["top_k"],
    "runtime.planning.contracts.GoalConstraints": ["max_tokens"],
    "runtime.planning.contracts.PlanningConstraints": ["max_tokens", "max_tasks", "max_parallel"],
    "runtime.planning.contracts.PlanningRequest": ["max_plans"],
    "runtime.planning.retrieval.policy.SourceSelectionPolicy": ["max_providers"],
    "runtime.planning.retrieval.models.ProviderPlan": ["top_k"],
    "runtime.planning.retrieval.models.RetrievalExecutionPlan": ["top_k"],
}
_KEPT_TIMES = {
    "runtime.knowledge.planning.retrieval.RetrievalExecutionPlan": ["total_timeout_ms"],
    "runtime.knowledge.policies.retrieval.RetrievalPolicy": ["timeout_ms", "cache_ttl"],
    "runtime.knowledge.policies.source.SourceSelectionPolicy": ["max_age_days"],
    "runtime.planning.contracts.GoalConstraints": ["max_time_ms"],
    "runtime.planning.contracts.PlanningConstraints": ["max_time_ms"],
    "runtime.planning.contracts.PlanningRequest": ["timeout"],
    "runtime.planning.retrieval.models.ProviderPlan": ["timeout"],
    "runtime.planning.retrieval.models.RetrievalExecutionPlan": ["timeout"],
}


COUNT_REFUSED = [(1.5, TypeError), ("1", TypeError), (True, TypeError), (math.inf, TypeError), (math.nan, TypeError),
                 (-1, ValueError), (-2**64, ValueError)]
SLICE_REFUSED = [(1.5, TypeError), ("1", TypeError), (True, TypeError), (math.inf, TypeError), (math.nan, TypeError)]
SCORE_REFUSED = [("1", TypeError), (True, TypeError), (math.nan, ValueError)]
TIME_REFUSED = [("1", TypeError), (True, TypeError), (None, TypeError), (math.nan, ValueError)]
OPTIONAL_TIME_REFUSED = [("1", TypeError), (True, TypeError), (math.nan, ValueError)]

# (row id, the name its refusals give, run(value, directory), the values refused and their error,
#  the values taken and what the run gives for each)
READINGS = [
    *((f"{kind}-backend-query-limit", "limit", lambda v, d, kind=kind: _query_limit(kind, v, d), COUNT_REFUSED,
       {None: 5, 0: 0, 2: 2, 2**64: 5}) for kind in ("memory", "sqlite")),
    *((f"{kind}-backend-list-feedback-limit", "limit", lambda v, d, kind=kind: _feedback_limit(kind, v, d),
       COUNT_REFUSED, {None: 0, 0: 0, 2**64: 0}) for kind in ("memory", "sqlite")),
    ("sqlite-backend-search-limit", "limit", _search_limit, COUNT_REFUSED + [(None, TypeError)], {0: 0, 2: 2, 2**64: 5}),
    ("sqlite-backend-search-score-threshold", "score_threshold", _search_threshold, SCORE_REFUSED,
     {None: 5, -math.inf: 5, math.inf: 0, 2: 0}),
    ("memory-search-query-limit", "MemorySearchQuery limit", lambda v, d: _query_field("limit", v, d), COUNT_REFUSED,
     {None: 3, 0: 0, 2: 2, 2**64: 3}),
    ("memory-search-query-min-score", "MemorySearchQuery min_score", lambda v, d: _query_field("min_score", v, d),
     SCORE_REFUSED, {None: 3, -math.inf: 3, math.inf: 0}),
    # The record floors are read as the score floor is: any number but NaN, a bool or text.
    *((f"memory-search-query-{name.replace('_', '-')}", f"MemorySearchQuery {name}",
       lambda v, d, name=name: _query_field(name, v, d), SCORE_REFUSED, {None: 3, -math.inf: 3, math.inf: 0})
      for name in ("min_importance", "min_quality", "min_confidence")),
    ("memory-search-query-graph-depth", "MemorySearchQuery graph_depth",
     lambda v, d: _query_field("graph_depth", v, d), SLICE_REFUSED, {None: 3, 0: 3, -1: 3}),
    # A knowledge store's top_k ends a slice [:top_k]: a negative -n keeps all but the last n.
    ("knowledge-vector-store-top-k", "top_k", _vector_top_k, SLICE_REFUSED, {None: 5, 0: 0, 2: 2, -2: 3, 2**64: 5}),
    ("knowledge-content-store-top-k", "top_k", _content_top_k, SLICE_REFUSED, {None: 5, 0: 0, 2: 2, -2: 3, 2**64: 5}),
    ("audit-logger-query-limit", "limit", _audit_limit, SLICE_REFUSED, {None: 5, 0: 0, 2: 2, -2: 3, 2**64: 5}),
    ("memory-cache-max-size", "max_size", _made(_sized_cache), SLICE_REFUSED[:3] + [(None, TypeError)],
     {0: True, 2**64: True}),
    # Passed unchanged to the cache: None and 0 its default, a negative time passed at once.
    ("caching-provider-ttl", "ttl", _caching_ttl, OPTIONAL_TIME_REFUSED, {None: 1, 0: 1, 10: 1, math.inf: 1, -1: 2}),
    ("memory-cache-default-ttl", "default_ttl", _made(_memory_cache), TIME_REFUSED, {0: True, -1: True, math.inf: True}),
    ("foundation-circuit-breaker-recovery", "recovery_timeout_ms",
     _made(_breaker("quarlo.foundation.resilience.circuit_breaker")), TIME_REFUSED, {0: True, -1: True, math.inf: True}),
    ("tools-circuit-breaker-recovery", "recovery_timeout_ms", _made(_breaker("quarlo.tools.policy")), TIME_REFUSED,
     {0: True, math.inf: True}),
    ("plugin-circuit-breaker-recovery", "recovery_timeout",
     _made(_breaker("quarlo.plugins.isolation", plugin_name="p")), TIME_REFUSED, {0: True, math.inf: True}),
    ("rate-limited-provider-min-interval", "min_interval", _made(_rate_limited), TIME_REFUSED,
     {0: True, 2**64: True}),
    ("mcp-session-timeout", "MCPSession timeout", _made(_mcp), TIME_REFUSED, {1: True, math.inf: True}),
    ("web-with-retry-backoff-factor", "backoff_factor", _with_retry_backoff, TIME_REFUSED + [(-1, ValueError)],
     {0: "ok", 0.5: "ok", math.inf: "ok"}),
    # A request's sampling settings and a stream's options are kept as given, out of range or not.
    *((f"model-request-{name}", f"ModelRequest.{name}", _field(_REQUEST, name, request_id="r"), SLICE_REFUSED,
       {None: None, -1: -1, 0: 0, 2**64: 2**64}) for name in ("max_tokens", "top_k")),
    ("model-request-latency-target", "ModelRequest.latency_target_ms",
     _field(_REQUEST, "latency_target_ms", request_id="r"), OPTIONAL_TIME_REFUSED, {None: None, -1: -1, 2.5: 2.5}),
    ("stream-options-max-buffer-size", "StreamOptions.max_buffer_size", _field(_STREAM, "max_buffer_size"),
     SLICE_REFUSED + [(None, TypeError)], {-1: -1, 0: 0, 2**64: 2**64}),
    ("stream-options-chunk-interval", "StreamOptions.chunk_interval_ms", _field(_STREAM, "chunk_interval_ms"),
     OPTIONAL_TIME_REFUSED, {None: None, -1: -1, 0: 0}),
    # A provider's time-out of 0 or less, or inf, sets no limit; its attempt counts are at least 1.
    *((f"{kind}-provider-timeout", f"{path.rpartition('.')[2]} timeout", _field(path, "timeout", "_timeout", api_key="k"),
       TIME_REFUSED, {0: 0, -1: -1, math.inf: math.inf}) for kind, path in (("anthropic", _ANTHROPIC), ("gemini", _GEMINI))),
    *((f"{kind}-provider-{name}", name, _field(path, name, "_" + name, api_key="k"), SLICE_REFUSED + [(None, TypeError)],
       {1: 1, 2**64: 2**64}) for kind, path, name in (("anthropic", _ANTHROPIC, "max_retries"),
                                                     ("gemini", _GEMINI, "max_retries"),
                                                     ("gemini", _GEMINI, "timeout_retries"))),
    ("anthropic-provider-max-tokens", "AnthropicProvider max_tokens", _field(_ANTHROPIC, "max_tokens", "_max_tokens",
     api_key="k"), COUNT_REFUSED + [(0, ValueError), (None, TypeError)], {1: 1, 2**64: 2**64}),
    *((f"{owner}-{name}", f"{owner.rpartition('.')[2]}.{name}", _walked("quarlo." + owner, name),
       SLICE_REFUSED[:3], {2: 2, -1: -1}) for owner, names in _KEPT_COUNTS.items() for name in names),
    *((f"{owner}-{name}", f"{owner.rpartition('.')[2]}.{name}", _walked("quarlo." + owner, name),
       OPTIONAL_TIME_REFUSED, {2.5: 2.5, -1: -1}) for owner, names in _KEPT_TIMES.items() for name in names),
    ("gemini-provider-retry-waits", "retry_waits", _field(_GEMINI, "retry_waits", "_retry_waits", lambda v: [v],
     api_key="k"), TIME_REFUSED, {0: (0,), 2.5: (2.5,), math.inf: (math.inf,)}),
]


# The value records of the contracts and the providers' stored settings hold exactly what they are
# given: what the rows above refused is now taken as given (a NaN count or time is still refused, by
# the name its time check gives: "<Record> <field>").
_PLAIN_RECORDS = ("runtime.knowledge.policies.", "runtime.knowledge.pipeline.search.KnowledgeSearchRequest",
                  "runtime.knowledge.pipeline.ingest.KnowledgeIngestRequest",
                  "runtime.knowledge.processing.post.PostProcessingConfig",
                  "runtime.knowledge.contracts.models.", "runtime.planning.contracts.",
                  "runtime.planning.retrieval.policy.")
_KEPT_ROWS = {"model-request-max_tokens", "model-request-top_k", "model-request-latency-target",
              "stream-options-max-buffer-size", "stream-options-chunk-interval", "anthropic-provider-timeout",
              "gemini-provider-timeout", "anthropic-provider-max-tokens",
              *(f"{owner}-{name}" for table in (_KEPT_COUNTS, _KEPT_TIMES) for owner, names in table.items()
                for name in names if owner.startswith(_PLAIN_RECORDS))}


class _Kept:
    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return f"kept {self.value!r}"


def _held(owner, name):
    async def run(value, directory):
        (param,) = [p for p in limits_walk.number_parameters() if p.owner == owner and p.name == name]
        outcome = param.call(value)
        if outcome.error is not None:
            raise outcome.error
        return getattr(outcome.made, name)
    return run


def _reading_rows():
    rows = []
    for row_id, name, run, refused, taken in READINGS:
        if row_id in _KEPT_ROWS:
            owner = next((o for table in (_KEPT_COUNTS, _KEPT_TIMES) for o in table if row_id == f"{o}-{name.rpartition('.')[2]}"), None)
            if owner is not None:
                run = _held("quarlo." + owner, name.rpartition(".")[2])
            hold = lambda v: v  # noqa: E731
            for value, error in refused:
                if isinstance(value, float) and math.isnan(value):
                    rows.append(pytest.param(name.replace(".", " "), run, value, ValueError, id=f"{row_id}-refuses-nan"))
                else:
                    rows.append(pytest.param(name, run, value, _Kept(hold(value)), id=f"{row_id}-keeps-{value!r}"))
        else:
            rows += [pytest.param(name, run, value, error, id=f"{row_id}-refuses-{value!r}") for value, error in refused]
        rows += [pytest.param(name, run, value, result, id=f"{row_id}-takes-{value!r}") for value, result in taken.items()]
    return rows


@pytest.mark.parametrize("name, run, value, expected", _reading_rows())
async def test_each_number_has_one_reading(tmp_path, clock, name, run, value, expected):
    clock.auto_advance()
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(Exception) as info:
            await asyncio.wait_for(run(value, tmp_path), 10)
        error = info.value
        shown = f"{type(error).__name__}: {error}"
        assert isinstance(error, _Reported) or type(error) is expected, shown  # a failure answered as data has no kind
        assert re.search(r"(^|\W)%s\b" % re.escape(name), str(error)) and repr(value) in str(error), shown
        assert not any(phrase in str(error) for phrase in UNNAMED), shown
        return
    result = await asyncio.wait_for(run(value, tmp_path), 10)
    if isinstance(expected, _Kept):
        assert result == expected.value and type(result) is type(expected.value), result  # the very kind given
        return
    assert result == expected


@pytest.mark.parametrize("value", [-2, -1, 0, 3, None, 2**64, 1.5, "2", True])
@pytest.mark.parametrize("read", [_query_limit, _feedback_limit], ids=["query", "list-feedback"])
async def test_both_memory_stores_give_one_answer_for_one_limit(tmp_path, read, value):
    async def outcome(kind):
        try:
            return await read(kind, value, tmp_path)
        except (TypeError, ValueError) as error:
            return type(error), str(error)

    assert await outcome("memory") == await outcome("sqlite")
