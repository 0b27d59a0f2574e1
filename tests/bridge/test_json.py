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


# The reader's fast branch (the MCP transports' reader, and LoadsJson's first try) against json.loads:
# every text json.loads reads to a value it reads itself, to the same value, whether at once, a piece
# at a time over the bytes or over a buffer held in C++; every other text it leaves, with no error
# set, to the general reader, which raises json.loads's error.
HOWS = ["fast", "sliced", "buffer"]

INT64 = ["9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
         "18446744073709551615", "18446744073709551616", "99999999999999999999", "100000000000000000000"]


def number_texts():
    """Integers of every length up to past the interpreter's digit limit, signed, with fractions and
    exponents, and floats at and past a double's range."""
    limit = sys.get_int_max_str_digits()
    lengths = list(range(1, 41)) + [64, 100, 309, 310, 400, 1000, limit - 1, limit, limit + 1, 2 * limit]
    for d in lengths:
        for digits in ("9" * d, "1" + "0" * (d - 1), "".join(str((7 * k + 3) % 10) for k in range(d)).lstrip("0") or "0"):
            yield digits
            yield "-" + digits
            if d <= 400:
                yield digits + ".5"
                yield "-" + digits + "e5"
                yield digits + "E-3"
                yield digits + "e+400"
                yield "0." + digits
    yield from INT64
    yield from ["0", "-0", "0.0", "-0.0", "0e0", "0E+0", "0e99999999999999999999", "1e99999999999999999999",
                "1e-99999999999999999999", "-1e400", "1e-400", "-1e-400", "1.7976931348623157e308",
                "1.7976931348623159e308", "-1.7976931348623159e308", "2.4703282292062328e-324",
                "2.4703282292062327e-324", "5e-324", "4.9e-324", "2.2250738585072011e-308", "0.1", "1.5e-5",
                "9007199254740993", "9007199254740993.0", "1" * 800 + ".5e-700", "0." + "0" * 400 + "1e400"]


STRING_TEXTS = [
    r'"\ud800"', r'"\udbff"', r'"\udc00"', r'"\udfff"', r'"\ud800\udc00"', r'"\udbff\udfff"', r'"\udc00\ud800"',
    r'"\ud800\ud800\udc00"', r'"\ud800x"', r'"x\udc00"', r'"\ud800\u0041"', r'"\ud800\n"', r'"\ud800\"', r'"\ud83d\ude00"',
    r'"a\u0000b"', r'"\u0000"', r'"\u00e9\u20ac"', '"\u00e9\u20ac\U0001F600"', r'"\"\\\/\b\f\n\r\t"',
    r'{"\ud800": 1, "\udc00k": ["\ud83d\ude00", "\ud800"], "\u00e9": "\udfff"}', r'["\ud800", "é", "\ud800é"]',
    '{"' + "k" * 41 + r'\ud800": 1}',
    # Lone surrogates among characters of every width, written and escaped.
    r'"\ud800' + "\u00e9\u20ac\U0001F600" + r'\u0000\udfffz"', '"\U0001F600' + r'\udc00"', '"\u00e9' + r'\ud800' + '\u07ff\uffff"',
    '"' + "\u00e9" * 300 + r'\ud800"',
]

OTHER_TEXTS = [
    "NaN", "Infinity", "-Infinity", "[NaN, Infinity, -Infinity, 1e400, -1e400]", '{"a": NaN}',
    '{"a": 1, "a": 2}', '{"a": 1, "b": 2, "a": 3}', '{"": [], "": {}}', "[]", "{}", " [ ] ", "\t{ }\r\n", "null",
    "true", "false", '"x"',
    # json.loads refuses these; the fast branch leaves them to the general reader
    "nan", "inf", "-NaN", "+1", "Infinityx", "-", "NaN1", "[1,]", "01", "1.", ".5", "1e", "-I", r'"\ud800\u12"',
    r'"\ud800\uZZZZ"', r'"\x"', '"\x01"', "", " ", "[1] [2]", "\ufeff[1]",
]


def json_loads(raw):
    try:
        return "ok", json.loads(raw)
    except RecursionError:
        return "deep", None
    except ValueError as e:
        return type(e), str(e)


def assert_same(got, want):
    """The same value, down to int, float and bool apart, member order and the json module's own
    NaN and infinities (which make equal what holds them)."""
    assert repr(got) == repr(want)
    assert json.dumps(got) == json.dumps(want)
    assert [got] == [want]  # identity first, as containers compare


@pytest.mark.parametrize("how", HOWS)
async def test_fast_reader_reads_what_json_loads_reads(how):
    texts = list(number_texts()) + STRING_TEXTS + OTHER_TEXTS
    for text in texts:
        raw = text.encode("utf-8", "surrogatepass")
        kind, want = json_loads(text)  # as a str: a byte order mark is refused (see below)
        taken, got = await bt.read_json(raw, how)
        if kind == "ok":
            assert taken, text[:80]
            assert_same(got, want)
        else:
            assert (taken, got) == (False, None), text[:80]
        if kind is ValueError and "digits" in want:  # an integer past the interpreter's digit limit
            with pytest.raises(ValueError) as err:
                await bt.read_json(raw, how, raise_value_errors=True)
            assert str(err.value) == want
    # Nesting to the reader's limit, whatever the interpreter's recursion limit (which json.loads
    # may meet first, or not); one level more is left to the general reader, which refuses it.
    taken, got = await bt.read_json(b"[" * 1000 + b"]" * 1000, how)
    assert taken and levels_of(got) == 1000
    assert await bt.read_json(b"[" * 1001 + b"]" * 1001, how) == (False, None)


def test_json_reader_gives_json_loads_values_and_errors_for_numbers_and_surrogates():
    texts = list(number_texts()) + STRING_TEXTS + OTHER_TEXTS
    for text in texts:
        raw = text.encode("utf-8", "surrogatepass")
        for doc in (raw, text):
            want = json_loads(doc)
            if want[0] == "deep":
                continue
            got = outcome(lambda: bt.loads_json_object(doc))
            assert repr(got) == repr(want), text[:80]
        got = outcome(lambda: bt.loads_json(raw))
        want = json_loads(text)
        if want[0] != "deep":
            assert repr(got) == repr(want), text[:80]


@pytest.mark.parametrize("how", HOWS)
async def test_byte_order_mark_is_skipped_only_when_asked(how):
    raw = '\ufeff{"a": [1, "\\ud800"]}'.encode()
    assert await bt.read_json(raw, how) == (False, None)  # json.loads refuses it in a str
    assert await bt.read_json(raw, how, skip_byte_order_mark=True) == (True, json.loads(raw))


def listing(tools):
    """A tools/list reply as servers made from typed languages write it, with an odd member now and
    then: a lone surrogate, integers past 64 bits and at the interpreter's digit limit, the spelled
    constants, escapes, a long description."""
    limit = sys.get_int_max_str_digits()
    entries = []
    for i in range(tools):
        entry = {"name": f"t{i}", "description": f"tool \u00e9 {i}", "inputSchema": {
            "type": "object", "properties": {"n": {"type": "integer", "minimum": -(2**63), "maximum": 2**63 - 1}}}}
        if i % 997 == 0:
            entry["description"] += "\ud800 \udc00\ud83d\ude00 \x00"
        if i % 1009 == 0:
            entry["inputSchema"]["properties"]["big"] = {"maximum": 10**30 + i, "default": int("7" * limit)}
        if i % 1013 == 0:
            entry["inputSchema"]["properties"]["f"] = {"enum": [float("nan"), float("inf"), -float("inf"), 1e308, -0.0]}
        if i % 5000 == 1:
            entry["description"] = "x" * 300_000
        entries.append(entry)
    return json.dumps({"jsonrpc": "2.0", "id": 7, "result": {"tools": entries}}).encode() + b"\n"


@pytest.mark.parametrize("how", HOWS)
async def test_a_big_listing_reads_alike_at_once_and_in_pieces(how):
    raw = listing(20_000)
    taken, got = await bt.read_json(raw, how)
    assert taken
    assert_same(got, json.loads(raw))


def large_containers():
    """Texts whose containers hold more values than one block of the reader's stack, or than it puts
    in a container at once: long lists and objects of every kind of value, nested, with repeated
    member names; and long texts with a fault near their end."""
    limit = sys.get_int_max_str_digits()
    kinds = ["18446744073709551616", "-9223372036854775809", "NaN", "-0.0", '"\\ud800x"', "1.5e-7", "null",
             "true", '"caf\u00e9"', "[1, {}]", '{"k": []}', "-Infinity", "0"]
    items = ", ".join(kinds[i % len(kinds)] for i in range(50_000))
    members = ", ".join(f'"m{i % 20_000}": {kinds[i % len(kinds)]}' for i in range(30_000))
    nested = "[" + ", ".join("[" + items + "]" for _ in range(3)) + ", {" + members + "}]"
    # Containers of a few thousand values each, nested, all closing together at the text's end.
    few = ", ".join(kinds[i % len(kinds)] for i in range(3000))
    few_members = ", ".join(f'"f{i}": {kinds[i % len(kinds)]}' for i in range(1500))
    closing = "0"
    for level in range(40):
        closing = f"[{few}, {closing}]" if level % 2 else f'{{{few_members}, "in": {closing}}}'
    ok = [f"[{items}]", f"{{{members}}}", nested, f'{{"a": [{items}], "b": {{{members}}}, "c": 1}}', closing]
    faulty = [f"[{items}, 1,]", f'{{{members}, "x": 1 "y": 2}}', f"[{items}, {'7' * (limit + 1)}]"]
    return ok, faulty


@pytest.mark.parametrize("how", HOWS)
async def test_large_containers_read_as_json_loads_reads_them(how):
    ok, faulty = large_containers()
    for text in ok:
        taken, got = await bt.read_json(text.encode(), how)
        assert taken
        assert_same(got, json.loads(text))
    # A fault found late leaves the text to the general reader; what was built is let go.
    for text in faulty:
        assert await bt.read_json(text.encode(), how) == (False, None)
    with pytest.raises(ValueError, match="digits"):
        await bt.read_json(faulty[-1].encode(), how, raise_value_errors=True)


def containers_near_the_builders_limit():
    """Lists and objects of about as many values as the reader builds a container from directly
    (16,384 values: 8,192 members), on both sides of it: holding containers, holding one another,
    an object repeating names from before the limit after it, an empty container last."""
    texts = []
    for n in (16383, 16384, 16385, 32769):
        items = ", ".join(f'{{"i": {i}}}' if i % 500 == 0 else f'"v{i}"' if i % 2 else str(i) for i in range(n))
        texts += [f"[{items}]", f"[{items}, []]", f"[[{items}], [{items}, {{}}]]"]
    for members in (8191, 8192, 8193, 16400):
        # The names repeat every 8,200 members: a later value replaces an earlier one in its place.
        body = ", ".join(f'"m{i % 8200}": ' + ("[1, 2]" if i % 700 == 0 else str(i)) for i in range(members))
        texts += [f"{{{body}}}", f'{{{body}, "last": {{}}}}', f'[{{{body}}}, {{"in": {{{body}}}}}]']
    return texts


@pytest.mark.parametrize("how", HOWS)
async def test_containers_on_both_sides_of_the_direct_limit_read_as_json_loads_reads_them(how):
    for text in containers_near_the_builders_limit():
        taken, got = await bt.read_json(text.encode(), how)
        assert taken, text[:60]
        want = json.loads(text)
        assert_same(got, want)
        # Each list and dict made is a whole one of its own: it grows and shrinks as any other.
        stack = [got]
        while stack:
            value = stack.pop()
            if isinstance(value, list):
                stack.extend(value)
                value.extend(range(5000))
                del value[-5000:]
            elif isinstance(value, dict):
                stack.extend(value.values())
                value["added"] = 1
                del value["added"]
        assert_same(got, want)


@pytest.mark.parametrize("how", HOWS)
async def test_member_names_that_differ_in_a_few_bytes_read_as_their_own(how):
    # Names kept from one text for the next share 1,024 slots by a hash: more names of one length
    # than there are slots, alike but for two bytes at the start, the middle or the end, must share
    # slots, and each must still read as itself, in this text and the next.
    pairs = [a + b for a in "0123456789abcdefghijklmnopqrstuvwxyz" for b in "0123456789abcdefghijklmnopqrstuvwxyz"]
    names = []
    for length in (2, 3, 5, 7, 8, 9, 12, 16, 17, 24):
        base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[:length]
        for at in sorted({0, (length - 2) // 2, length - 2}):
            names += [base[:at] + pair + base[at + 2:] for pair in pairs]
    text = json.dumps({"names": {name: i for i, name in enumerate(names)}}).encode()
    for _ in range(2):
        taken, got = await bt.read_json(text, how)
        assert taken
        assert list(got["names"]) == names


FIRST_READ = r"""
import json, sys, threading
from quarlo import _bridge_testing as bt

texts = ["[]", "{}", "[[]]", '{"a": {}}', "[" * 50 + "]" * 50, '[{}, [], [[], {}]]']
got = []
for text in texts:
    # Each read on a fresh thread: the first of its thread, with nothing kept from a read before.
    worker = threading.Thread(target=lambda: got.append(bt.loads_json(text.encode())))
    worker.start()
    worker.join()
print(got == [json.loads(t) for t in texts])
"""


def test_empty_containers_read_as_the_first_text_of_a_thread():
    done = subprocess.run([sys.executable, "-c", FIRST_READ], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "True"), done.stderr[-2000:]
