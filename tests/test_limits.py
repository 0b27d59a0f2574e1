"""Time limits and count bounds, across the package's public surface.

The walk (tests/support/limits_walk.py) finds every constructor, function and public method parameter
whose name says it is a time (time-out, delay, interval, time-to-live, deadline, horizon, back-off,
seconds, milliseconds, days, ages) and is declared as a number, and every constructor or function parameter
declared as an int whose name says it bounds a count (retries, attempts, visits, sizes, limits,
maxima). A time given as NaN must be refused with a ValueError naming the parameter and the value:
NaN orders against nothing, so a limit of NaN neither passes nor holds, and a timer armed for it
spins its loop and holds back every other limit of that loop. A count bound at 2**63-1 or 2**64
must either work as the largest bound or be refused naming it, never read back as zero or less.

Left out by rule, not by name: errors' constructors (they report the limit that passed and check
nothing), methods an interface leaves to its subclasses, and values that say how long something
took or is expected to take (latency, duration, elapsed, estimates: reported, never waited on).
EXCEPTIONS lists the few others, each with its reason.
"""
import asyncio
import math

import pytest

import limits_walk

EXCEPTIONS = {
    "quarlo.foundation.services.ResilienceServices:timeout": "holds a TimeoutPolicy, whose fields are walked",
    "quarlo.runtime.policy.RuntimePolicy:timeout": "holds a TimeoutPolicy, whose fields are walked",
    "quarlo.runtime.model.contracts.streaming.StreamOptions:chunk_interval_ms":
        "a preference carried for the caller, read by nothing; its record validates nothing, on purpose",
    "quarlo.memory.backend.qdrant.QdrantBackend.query:within_days":
        "the walk has no Qdrant server to make one on; the memory store tests drive it on the stand-in",
    "quarlo.memory.backend.qdrant.QdrantBackend:vector_size":
        "made, it reaches its server at once, and the walk has none (the size is a dimension, checked for overflow)",
}

# Rows of the workflow runtime, whose own time and retry checks come from its own branch.


def _params(found):
    rows = []
    for param in found:
        if limits_walk.is_error_class(param) or limits_walk.is_interface(param):
            continue
        marks = []
        if param.id in EXCEPTIONS:
            marks.append(pytest.mark.skip(reason=EXCEPTIONS[param.id]))
        rows.append(pytest.param(param, id=param.id, marks=marks))
    return rows


def _time_rows():
    return _params(p for p in limits_walk.time_parameters() if not limits_walk.is_measured(p.name))


def _count_rows():
    return _params(limits_walk.count_parameters())


@pytest.mark.parametrize("param", _time_rows())
def test_a_nan_time_is_refused_naming_it(param):
    outcome = param.call(math.nan)
    assert not outcome.cut, f"{param.id}: NaN held the call past the watchdog"
    error = outcome.error
    assert error is not None, f"{param.id}: NaN accepted"
    if isinstance(error, TypeError) and limits_walk._int_only(param.annotation):
        assert limits_walk.names_it(error, param), f"{param.id}: {error!r}"  # a float is no int
        return
    assert isinstance(error, ValueError), f"{param.id}: {type(error).__name__}: {error}"
    assert limits_walk.names_it(error, param) and "nan" in str(error), f"{param.id}: {error}"


HUGE = [2**63 - 1, 2**64]
HUGE_IDS = [(2**63 - 1, "2**63-1"), (2**64, "2**64")]
LARGE = 10**6  # a bound as large as a caller would give, to compare with


def _held(made, param):
    for attribute in (param.name, "_" + param.name):
        try:
            held = getattr(made, attribute)
        except Exception:
            continue
        if isinstance(held, int) and not isinstance(held, bool):
            return held
    return None


def _same_failure(a, b):
    return type(a) is type(b) and str(a) == str(b)


@pytest.mark.parametrize("value", HUGE, ids=["2**63-1", "2**64"])
@pytest.mark.parametrize("param", _count_rows())
def test_a_huge_count_bound_is_the_largest_or_refused_naming_it(param, value):
    outcome = param.call(value)
    if isinstance(outcome.error, (ValueError, OverflowError, TypeError)) and limits_walk.names_it(outcome.error, param):
        return  # refused, naming it
    # Otherwise the call must go as it goes with a large bound: the same result or the same failure
    # (the walk's filled-in neighbours may fail it either way), and a bound read back no smaller.
    large = param.call(LARGE)
    if outcome.error is not None or large.error is not None:
        assert _same_failure(outcome.error, large.error), (
            f"{param.id}: {value} gave {outcome.error!r}, {LARGE} gave {large.error!r}")
        return
    assert outcome.cut == large.cut, f"{param.id}: {value} cut {outcome.cut}, {LARGE} cut {large.cut}"
    held, held_large = _held(outcome.made, param), _held(large.made, param)
    if held is not None:
        assert held >= (held_large if held_large is not None else LARGE) and held > 0, (
            f"{param.id}: {value} read back as {held}")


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
