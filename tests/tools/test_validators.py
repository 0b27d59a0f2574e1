import pytest

from quarlo.core.types import ToolCall
from quarlo.tools import (PermissionPolicy, ResultTransformer, SchemaValidator, ToolCategory, ToolDescriptor,
                          ToolValidator)


def desc(schema):
    return ToolDescriptor("t", "1", ToolCategory.CUSTOM, "p", "d", input_schema=schema)


@pytest.mark.parametrize("cls", [ToolValidator, ResultTransformer, PermissionPolicy])
def test_interfaces_are_abstract(cls):
    with pytest.raises(TypeError):
        cls()

    class Incomplete(cls):
        pass
    with pytest.raises(TypeError):
        Incomplete()


@pytest.mark.parametrize("schema,args,strict,reason", [
    ({}, [1], True, None),
    ({"type": "object"}, {"x": 1}, True, None),
    ({"properties": {}, "required": ["b", "a"]}, None, True, "missing required argument(s): a, b"),
    ({"properties": {}, "required": ["a", "a"]}, {}, True, "missing required argument(s): a, a"),
    ({"properties": {"a": {"type": "string"}}, "required": ["a"]}, {"a": None}, True, "argument 'a' must be string, got NoneType"),
    ({"properties": {}}, {"x": 1}, True, None),
    ({"properties": {}, "additionalProperties": False}, {"x": 1}, True, "unknown argument(s): x"),
    ({"properties": {"a": {}}}, {"a": 1, "z": 2, "c": 3}, True, "unknown argument(s): c, z"),
    ({"properties": {"a": {"type": "string"}}}, {"a": "s", "z": 2}, False, None),
    ({"properties": {"a": {}}, "additionalProperties": True}, {"z": 1}, True, None),
    ({"properties": {"n": {"type": "integer"}}}, {"n": True}, True, "argument 'n' must be integer, got bool"),
    ({"properties": {"n": {"type": "integer"}}}, {"n": 3.0}, True, "argument 'n' must be integer, got float"),
    ({"properties": {"n": {"type": "number"}}}, {"n": 3}, True, None),
    ({"properties": {"n": {"type": "number"}}}, {"n": False}, True, "argument 'n' must be number, got bool"),
    ({"properties": {"tags": {"type": "array", "items": {"type": "string"}}}}, {"tags": ["a", 2]}, True,
     "argument 'tags[1]' must be string, got int"),
    ({"properties": {"tags": {"type": "array", "items": {"type": "string"}}}}, {"tags": ("a",)}, True,
     "argument 'tags' must be array, got tuple"),
    ({"properties": {"a": {"type": "null"}, "b": {"type": ["string"]}, "c": 5}}, {"a": 1, "b": 2, "c": 3}, True, None),
    ({"properties": {"a": {"type": "string"}}}, [1], True, "arguments must be an object, got list"),
    ({"properties": {"m": {"type": "object"}}}, {"m": {"deep": [1]}}, True, None),
    ({"properties": {"é": {"type": "string"}, "z": {}}}, {"é": 1}, True, "argument 'é' must be string, got int"),
    # Model output may hold lone surrogates: named in the reason as given.
    ({"properties": {"a\ud800": {"type": "string"}}}, {"a\ud800": 1}, True, "argument 'a\ud800' must be string, got int"),
    ({"properties": {"a": {"type": "str\udfff"}}}, {"a": 1}, True, None),
    ({"properties": {}, "additionalProperties": False}, {"\udc80": 1}, True, "unknown argument(s): \udc80"),
])
async def test_schema_validator(schema, args, strict, reason):
    result = await SchemaValidator(strict=strict).validate(ToolCall("1", "t", args), desc(schema), None)
    if reason is None:
        assert result.valid and result.error is None and result.error_code is None and result.coerced_values == {}
    else:
        assert (result.valid, result.error, result.error_code) == (False, reason, "TOOL_ARGUMENT_SCHEMA")


async def test_subclasses_of_builtin_kinds():
    class MyDict(dict):
        pass

    class MyInt(int):
        pass

    v = SchemaValidator()
    schema = {"properties": {"n": {"type": "integer"}, "o": {"type": "object"}}}
    assert (await v.validate(ToolCall("1", "t", MyDict(n=MyInt(3), o=MyDict())), desc(schema), None)).valid
    with pytest.raises(TypeError):
        SchemaValidator(False)


class _BoolFails:
    def __bool__(self):
        raise LookupError("no truth")


@pytest.mark.parametrize("schema, args", [
    ({"properties": {}, "additionalProperties": _BoolFails()}, {"x": 1}),
    ({"properties": {"a": {}}, "required": _BoolFails()}, {"a": 1}),
])
async def test_schema_values_whose_truth_raises_raise(schema, args):
    with pytest.raises(LookupError, match="^no truth$"):
        await SchemaValidator(strict=True).validate(ToolCall("1", "t", args), desc(schema), None)
