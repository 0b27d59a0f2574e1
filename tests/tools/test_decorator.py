import asyncio
import typing
from typing import Any, Dict, List, Optional, Union

import pytest

from quarlo.tools import FunctionTool, Tool, ToolSchemaError, tool


def test_usage_forms():
    @tool
    def add(a: int, b: int = 2) -> int:
        """Add two numbers.

        More text."""
        return a + b

    assert isinstance(add, FunctionTool) and isinstance(add, Tool)
    assert add.name == "add" and add.description == "Add two numbers."
    assert add.input_schema == {"type": "object", "properties": {"a": {"type": "integer"},
                                                                 "b": {"type": "integer", "default": 2}},
                                "required": ["a"]}
    assert type(add).__name__ == "add_FunctionTool" and add.required is False

    @tool()
    def sub(a: float):
        "Subtract."
        return -a

    assert sub.name == "sub" and sub.input_schema["properties"]["a"] == {"type": "number"}

    @tool(name="multiply", description="Times", required=True)
    def mul(a: int):
        return a

    assert (mul.name, mul.description, mul.required) == ("multiply", "Times", True)

    def fallback(q: str):
        """
        First line after the opening.
        """
    t = tool(fallback, name="", description="")
    assert t.name == "fallback" and t.description == "First line after the opening."


@pytest.mark.parametrize("annotation,schema", [
    (str, {"type": "string"}), (int, {"type": "integer"}), (float, {"type": "number"}), (bool, {"type": "boolean"}),
    (list, {"type": "array"}), (dict, {"type": "object"}), (list[str], {"type": "array", "items": {"type": "string"}}),
    (List[int], {"type": "array", "items": {"type": "integer"}}),
    (Optional[list[list[int]]], {"type": "array", "items": {"type": "array", "items": {"type": "integer"}}}),
    (dict[str, int], {"type": "object"}), (Dict[str, Any], {"type": "object"}), (int | None, {"type": "integer"}),
    (Union[None, str], {"type": "string"}),
])
def test_annotation_schemas(annotation, schema):
    def f(x):
        """Doc."""
    f.__annotations__ = {"x": annotation}
    assert tool(f).input_schema == {"type": "object", "properties": {"x": schema}, "required": ["x"]}


def test_defaults_and_required():
    def g(a: Optional[int] = None, b: int | None = 3):
        """Doc."""
    assert tool(g).input_schema == {"type": "object", "properties": {"a": {"type": "integer", "default": None},
                                                                     "b": {"type": "integer", "default": 3}}}

    def h():
        """Doc."""
    assert tool(h).input_schema == {"type": "object", "properties": {}}

    sentinel = object()

    def k(a: int = sentinel):
        """Doc."""
    assert tool(k).input_schema["properties"]["a"]["default"] is sentinel

    def opt(a: Optional[int]):
        """Doc."""
    assert tool(opt).input_schema["required"] == ["a"]


@pytest.mark.parametrize("make,message", [
    (lambda: tool(lambda: None), "tool '<lambda>': description required (add a docstring or pass description=)"),
])
def test_description_required(make, message):
    with pytest.raises(ToolSchemaError) as e:
        make()
    assert str(e.value) == message


def _fn(annotations, doc="Doc.", varargs=False):
    if varargs:
        def f(*args):
            pass
    else:
        def f(x, y=None):
            pass
    f.__doc__ = doc
    f.__annotations__ = annotations
    return f


@pytest.mark.parametrize("annotations,message", [
    ({"x": Union[str, int]}, "parameter 'x': unions other than 'X | None' are not supported"),
    ({"x": str | int | None}, "parameter 'x': unions other than 'X | None' are not supported"),
    ({"x": list[str | int]}, "parameter 'x': unions other than 'X | None' are not supported"),
    ({"x": tuple}, "parameter 'x': unsupported annotation <class 'tuple'> (supported: str, int, float, bool, list, dict, list[X], dict[...], X | None)"),
    ({"x": tuple[int, int]}, "parameter 'x': unsupported annotation tuple[int, int] (supported: str, int, float, bool, list, dict, list[X], dict[...], X | None)"),
    ({"x": Any}, "parameter 'x': unsupported annotation typing.Any (supported: str, int, float, bool, list, dict, list[X], dict[...], X | None)"),
    ({}, "parameter 'x': missing type annotation"),
    ({"x": int}, "parameter 'y': missing type annotation"),
])
def test_schema_errors(annotations, message):
    with pytest.raises(ToolSchemaError) as e:
        tool(_fn(annotations))
    assert str(e.value) == message
    assert isinstance(e.value, TypeError)


def test_variadic_and_description_first():
    with pytest.raises(ToolSchemaError, match=r"parameter 'args': \*args/\*\*kwargs are not supported"):
        tool(_fn({}, varargs=True))

    def kw(**options: int):
        """Doc."""
    with pytest.raises(ToolSchemaError, match="parameter 'options'"):
        tool(kw)
    with pytest.raises(ToolSchemaError, match="description required"):
        tool(_fn({}, doc=None))


def test_string_annotations_are_resolved():
    ns = {}
    exec("from __future__ import annotations\ndef f(a: int, b: 'list[str]'):\n    'Doc.'\n", ns)
    assert tool(ns["f"]).input_schema["properties"] == {"a": {"type": "integer"},
                                                        "b": {"type": "array", "items": {"type": "string"}}}
    exec("def g(a: 'Missing'):\n    'Doc.'\n", ns)
    with pytest.raises(NameError):
        tool(ns["g"])


async def test_execute_plain_and_async():
    @tool
    def plain(a: int) -> int:
        """Plain."""
        return a * 2

    @tool
    async def coro(a: int) -> int:
        """Async."""
        await asyncio.sleep(0)
        return a * 3

    assert await plain.execute(a=2) == 4
    assert await coro.execute(a=2) == 6
    with pytest.raises(TypeError):
        await plain.execute(b=1)

    @tool
    def returns_awaitable() -> None:
        """Returns a coroutine unawaited."""
        return asyncio.sleep(0, result="x")
    aw = await returns_awaitable.execute()
    assert asyncio.iscoroutine(aw)
    assert await aw == "x"


def test_schema_is_shared_and_classes_distinct():
    def f(a: int):
        """Doc."""
    t1, t2 = tool(f), tool(f)
    assert type(t1) is not type(t2) and t1.name == t2.name
    assert t1.input_schema is t1.input_schema
    t1.input_schema["extra"] = 1
    assert "extra" in type(t1)().input_schema
    assert type(t1)._fn is f


async def test_function_tool_made_directly():
    ft = FunctionTool()
    assert (ft.name, ft.description, ft.input_schema, ft.required) == ("", "", {}, False)
    assert FunctionTool().input_schema is ft.input_schema
    with pytest.raises(Exception):
        await ft.execute()


@pytest.mark.parametrize("suspend", [False, True], ids=["completes-at-once", "suspends"])
async def test_execute_awaits_the_function_itself(suspend):
    seen = {}
    failure = ValueError("bad a")

    @tool
    async def work(a: int, b: int = 1) -> int:
        """Works."""
        if suspend:
            await asyncio.sleep(0)
        if a < 0:
            raise failure
        if a == 0:
            try:
                await asyncio.Event().wait()
            finally:
                seen["finally"] = True
        return a + b

    assert await work.execute(a=2) == 3
    assert await work.execute(a=2, b=5) == 7
    assert await work.execute(**{"b": 4, "a": 1}) == 5
    # The function's own exception object comes out, with its traceback.
    with pytest.raises(ValueError) as info:
        await work.execute(a=-1)
    assert info.value is failure and info.value.__traceback__ is not None
    # Cancelling the awaiting task cancels the function's await: its cleanup runs first.
    task = asyncio.ensure_future(work.execute(a=0))
    for _ in range(3):
        await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert seen == {"finally": True}


async def test_execute_keeps_the_shape_of_a_coroutine_method():
    import inspect
    import warnings

    @tool
    async def ping() -> str:
        """Pings."""
        return "pong"

    assert inspect.iscoroutinefunction(FunctionTool.execute)
    assert str(inspect.signature(ping.execute)) == "(**kwargs)"
    with pytest.raises(TypeError, match="positional"):
        ping.execute(1)
    with pytest.raises(TypeError):
        await FunctionTool.execute(object())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ping.execute()
        import gc
        gc.collect()
    assert any("was never awaited" in str(w.message) for w in caught)


@pytest.mark.parametrize("plain", [True, False])
async def test_execute_hands_the_function_its_own_copy_of_the_arguments(plain):
    seen = []

    def record(items: list, flag: bool = False):
        """Appends to the list it is given."""
        seen.append(flag)
        items.append("ran")
        return len(items)

    async def record_async(items: list, flag: bool = False):
        """Appends to the list it is given."""
        return record(items, flag)

    t = tool(record if plain else record_async)
    arguments = {"items": [], "flag": True}
    assert await t.execute(**arguments) == 1
    assert await t.execute(**arguments) == 2
    assert list(arguments) == ["items", "flag"] and arguments["items"] == ["ran", "ran"]
    assert await t.execute(items=[]) == 1 and seen == [True, True, False]
