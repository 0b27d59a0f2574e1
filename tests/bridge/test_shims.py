"""The bridge's function shims: one forwarding template for every Python function made from C++.

The parameter lists are read without compiling them where they are plain; these tests hold that
reading to the compiler's, for a table of lists and for every list the package itself uses.
"""
import importlib
import inspect
import pkgutil

import pytest

import quarlo
from quarlo import _bridge_testing as bt


@pytest.mark.parametrize("text_annotations", [True, False])
@pytest.mark.parametrize(
    "params, parsed",
    [
        ("self", True),
        ("", True),
        ("self, request", True),
        ("self, x=None, *, y: int = 3", True),
        ("self, a: str, *b: int, c: bytes | None = None, **d: float", True),
        ("x: str | None | int", True),
        # evaluated annotations are read when they are names joined by `|`, in any spacing, and
        # left to the compiler when a name is missing or the `|` refuses (its own error)
        ("x: int|None", "evaluated"),
        ("x: Undefined", "text"),
        ("x: None | None", "text"),
        ("a, /, b", True),
        ("a, b=2, /, c=3", True),
        ("*args, **kwargs", True),
        ("self, *, a, b=1", True),
        ("self, *a, b, **c", True),
        ("self, x='a,b', y=\"q\", z=-1, w=0.25, t=True, f=False", True),
        ("self, x: dict[str, Any] | None = None", None),
        ("self, cb: Callable[[int], str], *rest: Any, k: str, **kw: Any", None),
        ("self, x: typing.Optional[list[int]] = None", None),
        # left to the compiler: spelling the compiler rewrites, expressions, errors
        ("x: list[ str ]", False),
        ("self, x: 'Foo'", False),
        ("self, t: tuple[int, ...]", False),
        ("self, n=007", False),
        ("self, n=1e3, m=frozenset()", False),
        ("a, a", False),
        ("a=1, b", False),
        ("a,", False),
        ("*, ", False),
        ("class", False),
        ("self, s='a\\'b'", False),
        ("self,\tx", False),
        ("self, \u00e9t\u00e9=1", False),
        ("self, n=-12, f=-0.5, z=0, s='', q='x\"y'", True),
        ("self, x: a.b.C[int, list[str]] | None = None, *, y: None = None", None),
        ("x: list[]", False),
        ("x: [] | None", None),
        ("x: a..b", False),
        ("x: True", False),
    ],
)
def test_parameter_reading_agrees_with_the_compiler(params, parsed, text_annotations):
    # None: annotations parsed only when kept as text (the same as "text")
    if parsed is None or parsed == "text":
        parsed = text_annotations
    elif parsed == "evaluated":
        parsed = not text_annotations
    got = bt.shim_params_agree(params, text_annotations)
    if parsed:
        assert got is True
    else:
        assert got is None


def test_every_parameter_list_of_the_package_reads_as_the_compiler_reads_it():
    for m in pkgutil.walk_packages(quarlo.__path__, "quarlo."):
        importlib.import_module(m.name)
    assert bt.shim_disagreements() == []


def test_shims_keep_names_defaults_annotations_and_errors():
    from quarlo.runtime.prompt import PromptRuntime

    fn = PromptRuntime.execute
    assert inspect.iscoroutinefunction(fn)
    assert fn.__name__ == "execute"
    assert fn.__qualname__ == "PromptRuntime.execute"
    assert fn.__module__ == "quarlo.runtime.prompt.runtime"
    assert fn.__code__.co_name == "execute"
    with pytest.raises(TypeError, match=r"^PromptRuntime.execute\(\) missing 1 required positional argument: "
                                        r"'runtime_context'$"):
        fn(object())
    # two functions of one shape share no annotations, and each calls its own implementation
    import quarlo.runtime.context as context

    shims = [f for f in vars(context.RuntimeContext).values() if inspect.isfunction(f)]
    a, b = shims[:2]
    assert a.__annotations__ is not b.__annotations__
    assert a.__code__.co_consts != b.__code__.co_consts


def test_evaluated_annotations_are_looked_up_afresh_in_each_shims_globals():
    params = "x: Foo = None, *, y: str | Bar | None = 'a'"

    def impl(*args):
        return args

    for globals_ in ({"Foo": int, "Bar": bytes}, {"Foo": list, "Bar": dict, "str": float}):
        want_ns = dict(globals_, impl=impl)
        exec(f"def f({params}): return impl(x, y)", want_ns)
        want = want_ns["f"]
        got = bt.make_shim(impl, params, eager_annotations=True, globals=dict(globals_))
        assert got.__annotations__ == {"x": globals_["Foo"], "y": globals_.get("str", str) | globals_["Bar"] | None}
        assert inspect.signature(got) == inspect.signature(want)
        assert got(1) == (1, "a")


def test_evaluated_annotation_of_a_missing_name_raises_the_def_statements_error():
    with pytest.raises(NameError, match=r"^name 'Missing' is not defined$"):
        bt.make_shim(None, "self, x: Missing = None", eager_annotations=True)
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \|"):
        bt.make_shim(None, "x: None | None", eager_annotations=True)
    # the reading stays cached: the same list still makes shims once the name is there
    fn = bt.make_shim(None, "self, x: Missing = None", eager_annotations=True, globals={"Missing": int})
    assert fn.__annotations__ == {"x": int} and fn.__defaults__ == (None,)


def _outcome(fn, args, kwargs):
    try:
        return ("ok", fn(*args, **kwargs))
    except TypeError as e:
        return ("TypeError", str(e))


# Shapes in an order where each shares its compiled body with one made before it (the same
# forwarded parameters split differently, or a body returning None): each must still take its
# own arguments and raise the compiler's own errors.
SHARED_SHAPES = [
    ("a, b, c", "a, b, c", False),
    ("a, /, b, c", "a, b, c", False),
    ("a, b, /, c", "a, b, c", False),
    ("a, *, b, c", "a, b, c", False),
    ("a, /, b, *, c", "a, b, c", False),
    ("a, *, b, c", "a, b=b, c=c", True),
    ("a, *, b=2, c=3", "a, b=b, c=c", True),
    ("a, *r, b, **kw", "a, *r, b, **kw", False),
    ("a, /, *r, b, **kw", "a, *r, b, **kw", False),
]
CALLS = [((1, 2, 3), {}), ((1,), {"b": 2, "c": 3}), ((), {"a": 1, "b": 2, "c": 3}), ((1, 2), {"c": 3}),
         ((1,), {"b": 2}), ((1, 2, 3, 4), {}), ((1, 2, 3), {"b": 2, "z": 9}), ((1,), {"b": 2, "c": 3, "z": 9})]


@pytest.mark.parametrize("returns_none", [False, True])
def test_shims_sharing_a_compiled_body_keep_their_own_arguments_and_errors(returns_none):
    def impl(*args, **kwargs):
        return args, kwargs

    for params, forward, by_name in SHARED_SHAPES:
        ns = {"impl": impl}
        exec(f"def f({params}): return {'None' if returns_none else f'impl({forward})'}", ns)
        want = ns["f"]
        got = bt.make_shim(None if returns_none else impl, params, keywords_by_name=by_name)
        assert inspect.signature(got) == inspect.signature(want), params
        assert got.__defaults__ == want.__defaults__ and got.__kwdefaults__ == want.__kwdefaults__
        for args, kwargs in CALLS:
            assert _outcome(got, args, kwargs) == _outcome(want, args, kwargs), (params, args, kwargs)


async def test_async_shims_sharing_a_compiled_body_forward_their_own_arguments():
    async def impl(*args, **kwargs):
        return args, kwargs

    first = bt.make_shim(impl, "a, b", is_async=True, await_call=True)
    second = bt.make_shim(impl, "a, /, *, b", is_async=True, await_call=True)
    assert inspect.iscoroutinefunction(second)
    assert await first(1, b=2) == ((1, 2), {})
    assert await second(1, b=2) == ((1, 2), {})
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        second(1, 2)
    none = bt.make_shim(None, "x, *rest, **kw", is_async=True)
    assert await none(1, 2, y=3) is None


# ---------------------------------------------------------------------------------------------
# The one JSON writer (json.dumps's text, with indent and sort_keys)

import json  # noqa: E402


@pytest.mark.parametrize("indent", [None, 0, 2, 4])
@pytest.mark.parametrize(
    "value",
    [
        {},
        [],
        {"a": [], "b": {}},
        {"type": "object", "properties": {"name": {"type": "string"}, "n": {"type": ["integer", "null"]}},
         "required": ["name"]},
        [1, 2.5, -0.0, float("inf"), float("nan"), True, None, "é\u2028\U0001F600\n\"\\"],
        {1: "int key", 2.5: "float key", True: "bool key", None: "none key", "z": ("tuple", [["deep"]])},
        10**30,
    ],
)
def test_json_writer_matches_json_dumps(value, indent):
    got = bt.dump_json(value, -1 if indent is None else indent, False)
    assert got == json.dumps(value, indent=indent)
    try:
        want_sorted = json.dumps(value, indent=indent, sort_keys=True)
    except TypeError:  # keys of mixed types do not sort: the same error
        with pytest.raises(TypeError):
            bt.dump_json(value, -1 if indent is None else indent, True)
        return
    assert bt.dump_json(value, -1 if indent is None else indent, True) == want_sorted


def test_json_writer_errors_are_json_dumps_errors():
    with pytest.raises(TypeError, match="^Object of type object is not JSON serializable$"):
        bt.dump_json({"x": object()}, 2, False)
    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(ValueError, match="^Circular reference detected$"):
        bt.dump_json(cyclic, 2, False)


def test_json_writer_and_reader_refuse_deep_nesting_as_python_does():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        bt.dump_json(deep, -1, False)
    with pytest.raises(RecursionError):
        bt.loads_json(b"[" * 100_000 + b"]" * 100_000)
    assert bt.loads_json(b"[" * 50 + b"]" * 50) == json.loads("[" * 50 + "]" * 50)


@pytest.mark.parametrize("text", [b'{"a": 1}\x00 and then prose', b'["a\x00b"]', b"\x00", b"\xef\xbb\xbf{}"])
def test_json_reader_refuses_nul_and_bom_where_json_loads_does(text):
    with pytest.raises(json.JSONDecodeError):
        json.loads(text.decode())
    with pytest.raises(json.JSONDecodeError):
        bt.loads_json(text)


@pytest.mark.parametrize("text", [
    "123456789012345678901234567890", "-9223372036854775809", "18446744073709551616", "9223372036854775807",
    '{"n": [1, 123456789012345678901234567890, "12345678901234567890123"]}', '"1234567890123456789012"',
    "0.1234567890123456789012", "1e400", "-0", '{"a": 1, "a": 2}',
])
def test_json_reader_gives_what_json_loads_gives(text):
    got, want = bt.loads_json(text.encode()), json.loads(text)
    assert repr(got) == repr(want) and type(got) is type(want)


def test_json_reader_keeps_lone_surrogates_of_its_text():
    # the surrogate-keeping UTF-8 form of '["\ud800", "x"]', as the package hands text to the reader
    assert bt.loads_json('["\ud800", "x"]'.encode("utf-8", "surrogatepass")) == ["\ud800", "x"]
