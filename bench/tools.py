"""Hot paths of the tool runtime against their Python peers, as ratios measured in one run.

(a) Argument validation of a typical 5-argument tool call, awaited as the runtime calls it:
    SchemaValidator.validate vs the peer, an `async def validate` in plain Python that checks the same
    JSON Schema subset (properties, required, additionalProperties, type, items) and reports the first
    problem. jsonschema's compiled Draft 7 validator (is_valid, not awaited) is shown for reference:
    it handles every Draft 7 keyword, so it does more work. Goal: at most 2 us per call.
(b) BM25 ranking of 300 tool descriptors for a short query: rank_descriptors vs the same algorithm in
    plain Python (re.findall(r"\\w+", text.lower()), Counter, math.log).
Each figure is the best of several interleaved rounds, in microseconds per operation.
"""
import asyncio
import math
import random
import re
import time
from collections import Counter

import jsonschema

from quarlo.core.types import ToolCall
from quarlo.tools import SchemaValidator, ToolCategory, ToolDescriptor
from quarlo.tools.selection import rank_descriptors

ROUNDS = 7
N_VALIDATE = 50_000
N_RANK = 200

SCHEMA = {
    "type": "object",
    "properties": {
        "query": {"type": "string", "description": "Search text"},
        "max_results": {"type": "integer", "default": 5},
        "threshold": {"type": "number"},
        "tags": {"type": "array", "items": {"type": "string"}},
        "exact": {"type": "boolean", "default": False},
    },
    "required": ["query", "max_results"],
}
ARGS = {"query": "weather in Jakarta", "max_results": 10, "threshold": 0.5, "tags": ["a", "b", "c"], "exact": True}


async def ours_validate():
    validator = SchemaValidator()
    call = ToolCall("c1", "search", ARGS)
    descriptor = ToolDescriptor("search", "1.0", ToolCategory.CUSTOM, "p", "Search", input_schema=SCHEMA)
    assert (await validator.validate(call, descriptor, None)).valid
    t0 = time.perf_counter_ns()
    for _ in range(N_VALIDATE):
        await validator.validate(call, descriptor, None)
    return (time.perf_counter_ns() - t0) / N_VALIDATE / 1000


_PY_TYPES = {"string": (str,), "integer": (int,), "number": (int, float), "boolean": (bool,),
             "array": (list, tuple), "object": (dict,), "null": (type(None),)}


def _admits(declared, value):
    if declared in ("integer", "number") and isinstance(value, bool):
        return False
    kinds = _PY_TYPES.get(declared)
    return kinds is None or isinstance(value, kinds)


def python_check(schema, args, strict=False):
    """The first problem of `args` under the tool-schema subset, or None."""
    if not isinstance(schema, dict) or not schema:
        return None
    if not isinstance(args, dict):
        return f"arguments must be an object, got {type(args).__name__}"
    props = schema.get("properties") or {}
    for name in schema.get("required") or ():
        if name not in args:
            return f"missing required argument '{name}'"
    if strict or schema.get("additionalProperties") is False:
        for name in args:
            if name not in props:
                return f"unexpected argument '{name}'"
    for name, value in args.items():
        sub = props.get(name)
        if isinstance(sub, dict):
            problem = _check_value(sub, value, name)
            if problem:
                return problem
    return None


def _check_value(schema, value, path):
    declared = schema.get("type")
    if isinstance(declared, str) and not _admits(declared, value):
        return f"argument '{path}' must be {declared}, got {type(value).__name__}"
    items = schema.get("items")
    if isinstance(items, dict) and isinstance(value, (list, tuple)):
        for i, item in enumerate(value):
            problem = _check_value(items, item, f"{path}[{i}]")
            if problem:
                return problem
    return None


class PythonSchemaValidator:
    def __init__(self, strict=False):
        self._strict = strict

    async def validate(self, call, descriptor, context):
        problem = python_check(descriptor.input_schema, call.arguments, self._strict)
        return (problem is None, problem, None if problem is None else "TOOL_ARGUMENT_SCHEMA")


async def peer_validate():
    validator = PythonSchemaValidator()
    call = ToolCall("c1", "search", ARGS)
    descriptor = ToolDescriptor("search", "1.0", ToolCategory.CUSTOM, "p", "Search", input_schema=SCHEMA)
    assert (await validator.validate(call, descriptor, None))[0]
    assert python_check(SCHEMA, {"query": 1, "max_results": 2}) is not None
    t0 = time.perf_counter_ns()
    for _ in range(N_VALIDATE):
        await validator.validate(call, descriptor, None)
    return (time.perf_counter_ns() - t0) / N_VALIDATE / 1000


def jsonschema_validate():
    validator = jsonschema.Draft7Validator(SCHEMA)
    assert validator.is_valid(ARGS)
    t0 = time.perf_counter_ns()
    for _ in range(N_VALIDATE // 10):
        validator.is_valid(ARGS)
    return (time.perf_counter_ns() - t0) / (N_VALIDATE // 10) / 1000


WORDS = ("weather forecast city temperature search web page fetch http request calculator math time zone "
         "clock file read write database query sql table user email send message calendar event schedule "
         "translate language text summary image resize convert currency stock price news headline map route "
         "distance weather_now café straße naïve").split()


def make_descriptors(n, seed=7):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        name = f"{rng.choice(WORDS)}_{i}"
        description = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 25))).capitalize() + "."
        tags = [rng.choice(WORDS) for _ in range(rng.randint(0, 4))]
        out.append(ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, "p", description, tags=tags))
    return out


def python_rank(query, descriptors, top_k=None, k1=1.5, b=0.75):
    def tokenize(text):
        return re.findall(r"\w+", text.lower())

    terms = tokenize(query)
    if not terms:
        raise ValueError("selection query is empty")
    if not descriptors:
        return []
    docs = [tokenize(" ".join(x for x in [d.name, d.description, *d.tags] if isinstance(x, str))) for d in descriptors]
    freqs = [Counter(doc) for doc in docs]
    n = len(docs)
    avgdl = sum(len(doc) for doc in docs) / n
    idfs = {}
    for t in set(terms):
        df = sum(1 for f in freqs if t in f)
        idfs[t] = 0.0 if df == 0 else math.log(1.0 + (n - df + 0.5) / (df + 0.5))
    scored = []
    for i, (doc, f) in enumerate(zip(docs, freqs)):
        score = 0.0
        for t in terms:
            tf = f.get(t, 0)
            if tf:
                score += idfs[t] * tf * (k1 + 1) / (tf + k1 * (1 - b + b * len(doc) / avgdl))
        if score > 0.0:
            scored.append((score, i))
    scored.sort(key=lambda p: (-p[0], p[1]))
    ranked = [descriptors[i] for _, i in scored]
    return ranked if top_k is None else ranked[:top_k]


def time_rank(fn, query, descriptors):
    t0 = time.perf_counter_ns()
    for _ in range(N_RANK):
        fn(query, descriptors, top_k=10)
    return (time.perf_counter_ns() - t0) / N_RANK / 1000


def main():
    descriptors = make_descriptors(300)
    query = "Weather forecast for a city, temperature now"
    assert [d.name for d in rank_descriptors(query, descriptors, top_k=10)] == \
        [d.name for d in python_rank(query, descriptors, top_k=10)]
    best = {}

    def record(key, value):
        best[key] = min(best.get(key, float("inf")), value)

    for _ in range(ROUNDS):
        record("validate_ours", asyncio.run(ours_validate()))
        record("validate_peer", asyncio.run(peer_validate()))
        record("validate_jsonschema", jsonschema_validate())
        record("rank_ours", time_rank(rank_descriptors, query, descriptors))
        record("rank_peer", time_rank(python_rank, query, descriptors))

    print("tool runtime hot paths (best of %d rounds, microseconds per operation)" % ROUNDS)
    print(f"(a) validate 5 arguments: quarlo {best['validate_ours']:.3f} us, peer (same checks in Python, awaited) "
          f"{best['validate_peer']:.3f} us, ratio {best['validate_ours'] / best['validate_peer']:.3f} "
          f"(goal: quarlo <= 2 us); jsonschema Draft 7 (every keyword) {best['validate_jsonschema']:.3f} us")
    print(f"(b) BM25 rank 300 tools:  quarlo {best['rank_ours']:.1f} us, peer (the same BM25 in plain Python) "
          f"{best['rank_peer']:.1f} us, "
          f"ratio {best['rank_ours'] / best['rank_peer']:.3f}")


if __name__ == "__main__":
    main()
