"""The back-off of every retry policy, over a table of inputs, against the delays these policies gave
before their formulas became one (backoff_table.json, written by running this file as a script).

The policies number attempts differently (the foundation's and the tools' from 0, the runtime's from
1) and take different fields, so the tables differ; each delay must come out bit for bit as recorded
(floats compared exactly, an int result staying an int), and an error as recorded (its type and
text), but where an old formula overflowed (see `mended`) and where an attempt past 64 bits was
refused by the host conversion (it now gives the delay of the largest attempt).
Run `python tests/foundation/resilience/test_backoff_table.py` against a build to see its
delays as the file holds them.
"""
import json
import math
import os
import random
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "backoff_table.json")

ATTEMPTS = list(range(0, 41)) + [-1, -2, -40, -320, -675, -1750, 100, 1750, 1022, 1023, 1024, 1074, 1075, 1076, 1100, 10**6,
                                 2**53 + 1, 2**62, -(2**62), 2**63 - 1, -(2**63) + 1, -(2**63), 2**63]
INF, NAN = math.inf, math.nan


def encode(fn):
    try:
        value = fn()
    except Exception as e:  # the recorded outcome of this input
        return f"raise {type(e).__name__}: {e}"
    if isinstance(value, float):
        return "float " + ("nan" if math.isnan(value) else value.hex())
    return f"{type(value).__name__} {value!r}"


def made(cls, **fields):
    """cls(**fields); a NaN field, which the constructor refuses, is set on the record made without it, so
    the table keeps the formula's rows for NaN delays."""
    nan = {k: v for k, v in fields.items() if isinstance(v, float) and math.isnan(v)}
    policy = cls(**{k: v for k, v in fields.items() if k not in nan})
    for name, value in nan.items():
        setattr(policy, name, value)
    return policy


def foundation_cases():
    from quarlo.foundation.resilience import RetryPolicy
    for strategy in ("exponential", "linear", "jitter", "constant"):
        for base, cap in ((100.0, 4000.0), (0.1, INF), (0.0, INF), (1e300, INF), (3.0, 0.0), (100.0, NAN),
                          (-5.0, 4000.0)):
            policy = made(RetryPolicy, backoff_strategy=strategy, base_delay_ms=base, max_delay_ms=cap)
            for attempt in ATTEMPTS:
                def call(p=policy, a=attempt):
                    random.seed(attempt)
                    return p.get_delay(a)
                yield f"foundation {strategy} base={base!r} cap={cap!r} attempt={attempt}", call


def runtime_cases():
    from quarlo.runtime.policy import RetryPolicy
    for strategy in ("exponential", "linear", "jitter", "constant"):
        for base, cap in ((1000.0, 30000.0), (0.1, INF), (0.0, INF), (1e300, INF), (3.0, 0.0), (100.0, NAN),
                          (-5.0, 4000.0)):
            policy = made(RetryPolicy, backoff_strategy=strategy, base_delay_ms=base, max_delay_ms=cap)
            for attempt in ATTEMPTS:
                yield (f"runtime {strategy} base={base!r} cap={cap!r} attempt={attempt}",
                       lambda p=policy, a=attempt: p.get_delay(a))


def tools_cases():
    from quarlo.tools.policy import RetryPolicy
    for multiplier in (2.0, 1.5, 1.1, 0.5, 1.0, 3.0, 10.0, -2.0, 0.0, -0.0, 2, 3, INF, NAN):
        for initial, cap in ((100, 5000), (100.0, 5000.0), (0.3, 1e9), (7, INF), (100, 2**60 + 1), (1e300, INF),
                             (-3.0, 5000)):
            policy = made(RetryPolicy, initial_delay_ms=initial, max_delay_ms=cap, multiplier=multiplier)
            # An int multiplier raised to a huge attempt is an exact int of that many bits: not tried.
            for attempt in ATTEMPTS if isinstance(multiplier, float) else [a for a in ATTEMPTS if abs(a) < 2000]:
                yield (f"tools multiplier={multiplier!r} initial={initial!r} cap={cap!r} attempt={attempt}",
                       lambda p=policy, a=attempt: p.calculate_delay(a))


def capped(delay, cap):
    return cap if cap < delay else delay


def mended(key, recorded):
    """The delay now given where an old formula failed: where it overflowed a signed 64-bit attempt
    count (undefined behaviour, which wrapped: a negative delay for the foundation's last linear
    attempt, the cap for the runtime's lowest exponential one), the count is held at the end of its
    range instead; where the tools' float power went past a double's range (Python's OverflowError),
    the power is infinite, so the wait is the cap; where a zero base met an infinite power (0 * inf,
    NaN), the delay is 0, as at every other attempt."""
    if recorded == "float nan" and " base=0.0 " in key:
        return encode(lambda: capped(0.0, float(key.split(" cap=", 1)[1].split()[0])))
    if key.startswith("tools ") and recorded.startswith("raise OverflowError: (34,"):
        words = dict(w.split("=", 1) for w in key.split()[1:])
        number = lambda text: int(text) if text.lstrip("-").isdigit() else float(text)  # noqa: E731
        multiplier, initial, cap = float(words["multiplier"]), number(words["initial"]), number(words["cap"])
        odd = float(int(words["attempt"])) % 2 == 1  # the exponent as pow reads it, a double
        power = -INF if multiplier < 0 and odd else INF
        return encode(lambda: capped(initial * power if initial else 0.0, cap))
    if not key.startswith(("foundation linear ", "runtime exponential ")):
        return None
    words = dict(w.split("=", 1) for w in key.split()[2:])
    base, cap, attempt = float(words["base"]), float(words["cap"]), int(words["attempt"])
    if key.startswith("foundation linear ") and attempt == 2**63 - 1:
        return encode(lambda: capped(base * float(2**63), cap))
    if key.startswith("runtime exponential ") and attempt == -(2**63):
        return encode(lambda: capped(base * 0.0, cap))
    return None


def outcomes(cases):
    return {name: encode(fn) for name, fn in cases()}


@pytest.fixture(scope="module")
def golden():
    with open(GOLDEN) as f:
        return json.load(f)


@pytest.mark.parametrize("cases", [foundation_cases, runtime_cases, tools_cases], ids=lambda c: c.__name__)
def test_delays_as_recorded(golden, cases):
    got = outcomes(cases)
    want = {k: mended(k, v) or v for k, v in golden.items() if k.split(" ", 1)[0] == cases.__name__.split("_")[0]}
    # An attempt past 64 bits, once refused in the host conversion's words, is read as the largest one.
    for key, recorded in want.items():
        if recorded.startswith("raise TypeError: get_delay(): incompatible function arguments"):
            want[key] = want[key.rsplit("=", 1)[0] + f"={2**63 - 1}"]
    assert got.keys() == want.keys()
    differ = {k: (got[k], want[k]) for k in got if got[k] != want[k]}
    assert not differ, f"{len(differ)} of {len(got)} differ, e.g. {list(differ.items())[:5]}"


if __name__ == "__main__":
    table = {}
    for cases in (foundation_cases, runtime_cases, tools_cases):
        table.update(outcomes(cases))
    json.dump(table, sys.stdout, indent=0, sort_keys=True)
    print()
