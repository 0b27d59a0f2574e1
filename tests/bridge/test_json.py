"""The bridge's one JSON layer against the json module it stands in for.

Module code writes JSON text with the bridge's writer where it once called json.dumps (or a
JSONEncoder) through the import table with the options below, and reads it with the bridge's
readers where it once called json.loads or parsed a reply body in C++ on its own. These tables
hold each option set to json.dumps's text byte for byte, and each reader to json.loads's value.
"""
import datetime
import enum
import json
import math
import os
import subprocess
import sys

import pytest

from quarlo import _bridge_testing as bt


class Level(enum.IntEnum):
    LOW = 1


class Text(str):
    pass


class Number(float):
    pass


class Whole(int):
    def __str__(self):
        return "not used by json.dumps"


class Shown:
    def __repr__(self):
        return "<Shown \udc80>"

    def __str__(self):
        return "shown \u00e9"


VALUES = [
    {},
    [],
    (),
    "",
    {"a": [], "b": {}, "c": [{}], "d": [[]]},
    {"z": 1, "a": {"y": [1, 2, {"b": None, "a": True}], "x": False}, "m": (1, "t")},
    ["\u00e9t\u00e9", "\u2028\u2029", "\U0001F600", "\x7f\x00\x1f\b\f\n\r\t\"\\/", "\ufeff"],
    ["\ud800", "a\udfffb", "\udc00\ud800", {"\ud83d": "\ude00"}],
    [1e16, 1e15, 0.1, -0.0, 0.0, 1.5e-5, 1e-4, 123456789.123456789, 5e-324, 1.7976931348623157e308],
    [float("nan"), float("inf"), float("-inf")],
    [10**30, -(10**30), 2**63, 2**63 - 1, -(2**63), 2**64, -(2**64) - 1],
    [True, False, None, 0, -1],
    {1: "int", 2.5: "float", True: "bool", None: "none", -0.0: "negative zero", 10**20: "big"},
    [Level.LOW, Text("sub"), Number(2.5), Whole(7), Whole(10**25)],
    {Text("k"): Whole(3)},
    {"b": 1, "a": 2, "\u00e9": 3, "Z": 4, "\U0001F600": 5, "\ud800": 6, "": 7},
]

UNREPRESENTABLE = [
    {"when": datetime.datetime(2024, 5, 6, 7, 8, 9)},
    [Shown(), {"deep": [Shown()]}],
    {1, 2},
    b"bytes",
    object,
]

# The option sets module code used with json.dumps (and json.JSONEncoder(...).encode).
OPTION_SETS = [
    pytest.param({}, id="plain"),
    pytest.param({"sort_keys": True}, id="sort_keys"),
    pytest.param({"indent": 2}, id="indent"),
    pytest.param({"indent": 2, "ensure_ascii": False}, id="indent-unicode"),
    pytest.param({"indent": 2, "ensure_ascii": False, "default": str}, id="indent-unicode-str"),
    pytest.param({"ensure_ascii": False, "default": str}, id="unicode-str"),
    pytest.param({"default": repr}, id="repr"),
    pytest.param({"indent": 2, "default": lambda o: o.isoformat() if hasattr(o, "isoformat") else str(o)},
                 id="indent-callable"),
    pytest.param({"indent": 0, "sort_keys": True, "ensure_ascii": False}, id="indent0-sorted-unicode"),
]


def outcome(fn):
    try:
        return "ok", fn()
    except Exception as e:  # the same error type and text
        return type(e), str(e)


def bridge_dumps(value, options):
    return bt.dump_json(
        value,
        options.get("indent", -1),
        options.get("sort_keys", False),
        ensure_ascii=options.get("ensure_ascii", True),
        default=options.get("default"),
    )


@pytest.mark.parametrize("options", OPTION_SETS)
def test_writer_gives_json_dumps_text(options):
    for value in VALUES + UNREPRESENTABLE:
        want = outcome(lambda: json.dumps(value, **options))
        got = outcome(lambda: bridge_dumps(value, options))
        assert got == want, value


def test_writer_str_fallback_is_json_dumps_default_str():
    for value in VALUES + UNREPRESENTABLE:
        for ensure_ascii in (True, False):
            want = outcome(lambda: json.dumps(value, ensure_ascii=ensure_ascii, default=str))
            got = outcome(lambda: bt.dump_json(value, ensure_ascii=ensure_ascii, use_str=True))
            assert got == want, value


def test_writer_default_errors_and_cycles_are_json_dumps_ones():
    def itself(o):
        return o

    def boom(o):
        raise LookupError("no form for " + type(o).__name__)

    def nested(o):
        return [{"of": type(o).__name__, "again": o}] if isinstance(o, Shown) else "end"

    cyclic = {"a": []}
    cyclic["a"].append(cyclic)
    cases = [
        (Shown(), itself),
        ([Shown()], boom),
        ({"x": Shown()}, nested),
        (cyclic, str),
        ({"k": (1, 2)}, None),
        ({(1, 2): "tuple key"}, str),
        ({1: "a", "b": 2}, None),  # keys that do not sort: the same TypeError with sort_keys
    ]
    for value, default in cases:
        for options in ({}, {"indent": 2}, {"sort_keys": True}):
            opts = dict(options, default=default)
            want = outcome(lambda: json.dumps(value, **opts))
            got = outcome(lambda: bridge_dumps(value, opts))
            assert got == want, (value, opts)


TEXTS = [
    '{"a": 1, "b": [true, false, null], "c": {"d": "e"}}',
    '  [1, 2.5, -0, -0.0, 1e400, -1e400, 1E-400, 1e16, 0.1]\n',
    '"\\ud800"', '["\\udc00\\ud800", "\\ud83d\\ude00", "\\ud800A", "a\\udfff"]', '{"\\ud800": 1}',
    '123456789012345678901234567890', '[18446744073709551616, -9223372036854775809, 9223372036854775807]',
    '{"a": 1, "a": 2, "b": 3}', '"\u00e9\U0001F600"', '[NaN, Infinity, -Infinity]',
    "\ufeff{}", '{"a": 1}\x00 and then prose', "", "   ", "[1,]", "{'a': 1}", "[1] [2]", '"\x01"', "tru",
    '{"a" 1}', "[" * 30 + "]" * 30,
]


def test_readers_give_json_loads_values_and_errors():
    for text in TEXTS:
        raw = text.encode("utf-8", "surrogatepass")
        for doc in (text, raw, bytearray(raw)):
            want = outcome(lambda: json.loads(doc))
            got = outcome(lambda: bt.loads_json_object(doc))
            assert repr(got) == repr(want) and type(got[1]) is type(want[1]), (text, doc)
        got, want = outcome(lambda: bt.loads_json(raw)), outcome(lambda: json.loads(text))
        assert repr(got) == repr(want), text


@pytest.mark.parametrize("doc", [
    '{"a": 1}'.encode("utf-16"), '{"a": 1}'.encode("utf-16-le"), '[1]'.encode("utf-32"),
    '{"a": 1}'.encode("utf-8-sig"), b'["\xff"]', b'["\xed\xa0\x80"]', b'{"a": "\xc3"}',
])
def test_byte_reader_detects_encodings_and_refuses_bad_bytes_as_json_loads_does(doc):
    assert outcome(lambda: bt.loads_json_object(doc)) == outcome(lambda: json.loads(doc))


def test_object_reader_refuses_other_types_as_json_loads_does():
    for doc in (None, 1, {"a": 1}, memoryview(b"{}")):
        assert outcome(lambda: bt.loads_json_object(doc)) == outcome(lambda: json.loads(doc))


# Texts the C reader answers other than json.loads, by design: a number out of a double's range and
# NaN (discarded: callers hand those to json.loads), integers past 64 bits (doubles), a byte order
# mark (skipped, as a reply body's reader has always skipped it).
C_READER_OWN = {
    '  [1, 2.5, -0, -0.0, 1e400, -1e400, 1E-400, 1e16, 0.1]\n': None,
    '[NaN, Infinity, -Infinity]': None,
    '123456789012345678901234567890': 1.2345678901234568e+29,
    '[18446744073709551616, -9223372036854775809, 9223372036854775807]':
        [18446744073709551616.0, -9223372036854775809.0, 9223372036854775807],
    "\ufeff{}": {},
}


def test_c_reader_reads_what_json_loads_reads_and_refuses_text_with_nul():
    for text in TEXTS:
        got = bt.parse_json(text.encode("utf-8", "surrogatepass"))
        if text in C_READER_OWN:
            assert repr(got) == repr(C_READER_OWN[text]), text
            continue
        want = outcome(lambda: json.loads(text))
        assert repr(got) == repr(want[1] if want[0] == "ok" else None), text
    # a NUL ends nothing: the text after it is not silently dropped (the reader would stop there)
    assert bt.parse_json(b'{"a": 1}\x00{"b": 2}') is None
    assert bt.parse_json(b'{"a": "\\u0000"}') == {"a": "\x00"}


# Nesting past the reader's limit, in the shapes that once overflowed the stack (a deep value
# followed by more members, a lone surrogate sending the text through the reader twice) and those
# that did not: each is refused with RecursionError, as json.loads refuses it, naming the limit and
# where the text passes it. Run in a child so that a crash fails the test and not the run.
DEEP = "[" * 100_000 + "]" * 100_000
DEEP_SHAPES = [
    ('{"a": ' + DEEP + ', "b": 1}', 6 + 999),
    ('[{"a": ' + DEEP + ', "b": 1}]', 7 + 998),
    ('{"s": "\\ud800", "a": ' + DEEP + ', "b": 1}', 21 + 999),
    ('{"a": 1, "b": {"c": ' + DEEP + ', "d": 2}, "e": 3}', 20 + 998),
    ('[' + '{"a": ' * 50_000 + "1" + "}" * 50_000 + ', 2]', 1 + 6 * 1000 - 6),
    ("[" * 100_000, 1000),
    ('{"k": "\u00e9\u00e9", "a": ' + DEEP + ', "b": 1}', 17 + 999),
]

CHILD_DEEP_READS = r"""
import asyncio, json, sys, tempfile, os
from quarlo import _bridge_testing as bt
from quarlo.runtime.knowledge.loaders import JSONLoader
from quarlo.runtime.model.structured import parse_structured
shapes = json.loads(sys.stdin.read())
for text in shapes:
    try:
        bt.loads_json(text.encode("utf-8", "surrogatepass"))
    except RecursionError as e:
        print("loads", e)
    print("parse", bt.parse_json(text.encode("utf-8", "surrogatepass")))
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "deep.json")
    with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
        f.write(shapes[0])
    try:
        asyncio.run(JSONLoader().load(path))
    except RecursionError as e:
        print("loader", str(e).replace(path, "PATH"))
class Schema:
    model_validate = staticmethod(lambda value: value)
try:
    parse_structured(shapes[0], Schema)
except Exception as e:
    print("structured", type(e).__name__, e.message)
"""


def test_deep_nesting_is_refused_without_crashing():
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    out = subprocess.run([sys.executable, "-c", CHILD_DEEP_READS], input=json.dumps([t for t, _ in DEEP_SHAPES]),
                         env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()

    def refusal(char):
        return ("JSON nested too deeply: arrays and objects nest at most 1000 levels, and level 1001 opens at "
                "line 1 column %d (char %d)" % (char + 1, char))

    expected = []
    for text, char in DEEP_SHAPES:
        assert text[char] in "[{"
        expected += ["loads " + refusal(char), "parse None"]
    # The JSON document loader reads as json.loads does, on a worker: its RecursionError is Python's,
    # naming the file.
    expected += ["loader PATH: maximum recursion depth exceeded while decoding a JSON array from a unicode string",
                 "structured StructuredOutputError No parseable JSON found in model output (last JSON error: JSON "
                 "nested too deeply to decode)"]
    assert lines == expected


def levels_of(value):
    """How many lists hold one another, from `value` down its first items (without recursion)."""
    n = 0
    while isinstance(value, list):
        n, value = n + 1, value[0] if value else None
    return n


@pytest.mark.parametrize("depth", [500, 999])
def test_nesting_within_the_readers_limit_reads_whatever_the_recursion_limit(depth):
    # Up to the reader's limit (here the object and `depth` arrays) the value is built whole: the
    # one limit is the reader's, not the interpreter's recursion limit or how deep the caller is.
    text = '{"a": ' + "[" * depth + "]" * depth + ', "b": 1}'
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(250)
    try:
        values = [bt.loads_json(text.encode()), bt.parse_json(text.encode())]
    finally:
        sys.setrecursionlimit(limit)
    for value in values:
        assert list(value) == ["a", "b"] and value["b"] == 1 and levels_of(value["a"]) == depth
