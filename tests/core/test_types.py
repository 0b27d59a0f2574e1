import pytest

from quarlo.core.types import Message, Request, Response, Result, ToolCall, ToolResult


@pytest.mark.parametrize(
    "make, field",
    [
        (lambda: Message("user", "hi"), "metadata"),
        (lambda: ToolCall("c1", "calc"), "arguments"),
        (lambda: Request("r1"), "metadata"),
        (lambda: Response("r1"), "metadata"),
    ],
)
def test_default_dicts_are_fresh_per_record(make, field):
    a, b = make(), make()
    assert getattr(a, field) == {}
    getattr(a, field)["k"] = 1
    assert getattr(b, field) == {}


def test_dict_passed_is_stored_itself():
    metadata = {"a": 1}
    msg = Message("user", "hi", metadata)
    metadata["b"] = 2
    assert msg.metadata is metadata
    assert msg.metadata == {"a": 1, "b": 2}


def test_defaults_and_keyword_construction():
    assert (ToolResult("c1").content, ToolResult("c1").error) == (None, None)
    assert (Request("r").data, Response("r").data) == (None, None)
    call = ToolCall(name="calc", id="c1", arguments={"x": 1})
    assert (call.id, call.name, call.arguments) == ("c1", "calc", {"x": 1})
    assert ToolResult("c1", {"any": ["value"]}, "err").content == {"any": ["value"]}
    with pytest.raises(TypeError, match="content"):
        Message("user")


@pytest.mark.parametrize(
    "result, expected",
    [
        (Result.ok(), (True, None, None)),
        (Result.ok(42), (True, 42, None)),
        (Result.ok(value=None), (True, None, None)),
        (Result.fail("broken"), (False, None, "broken")),
        (Result.fail(error=""), (False, None, "")),
        (Result(True, 1, "both"), (True, 1, "both")),
    ],
)
def test_result_shapes(result, expected):
    assert (result.success, result.value, result.error) == expected
    assert type(result) is Result


def test_equality_field_by_field_within_one_type():
    a, b = Message("user", "hi", {"k": 1}), Message("user", "hi", {"k": 1})
    assert a == b
    b.metadata["k"] = 2
    assert a != b
    assert Request("r", 1, {}) != Response("r", 1, {})
    with pytest.raises(TypeError):
        hash(a)


def test_fields_are_writable_and_any_role_is_accepted():
    msg = Message("narrator", "x")
    msg.content = "y"
    assert (msg.role, msg.content) == ("narrator", "y")
    assert repr(msg) == "Message(role='narrator', content='y', metadata={})"


def test_values_are_held_as_given_without_conversion():
    marker = object()
    m = Message(None, 42, metadata=[1])
    assert (m.role, m.content, m.metadata) == (None, 42, [1])
    r = Result(1, value=marker, error=0)
    assert r.success == 1 and type(r.success) is int and r.value is marker and r.error == 0
    call = ToolCall(1, b"x", arguments=None)
    assert (call.id, call.name, call.arguments) == (1, b"x", None)
    assert Result.fail("").success is False and Result.fail("").error == ""


def test_a_message_without_metadata_holds_no_dict_until_it_is_read():
    import gc

    message = Message(role="user", content="hello")
    assert not gc.is_tracked(message)  # only texts: it cannot be part of a cycle
    assert message == Message("user", "hello", {}) and repr(message) == (
        "Message(role='user', content='hello', metadata={})")
    metadata = message.metadata
    assert metadata == {} and message.metadata is metadata and gc.is_tracked(message)
    assert Message("user", "a").metadata is not Message("user", "a").metadata


@pytest.mark.parametrize("make", [
    lambda: Message("user", "hello", {"k": 1}),
    lambda: Message("user", ["a", "list"]),
], ids=["given-dict", "list-content"])
def test_a_message_holding_a_container_is_tracked(make):
    import gc

    assert gc.is_tracked(make())


@pytest.mark.parametrize("close", [
    lambda m: m.metadata.__setitem__("self", m),
    lambda m: setattr(m, "content", [m]),
], ids=["metadata", "content"])
def test_cycles_through_an_untracked_message_are_collected(close):
    import gc
    import weakref

    message = Message(role="user", content="hello")
    close(message)
    gone = weakref.ref(message)
    del message
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("dup", [
    lambda m: __import__("copy").copy(m),
    lambda m: __import__("copy").deepcopy(m),
    lambda m: __import__("pickle").loads(__import__("pickle").dumps(m)),
], ids=["copy", "deepcopy", "pickle"])
def test_copies_of_a_message_whose_metadata_was_never_read(dup):
    original = Message(role="user", content="hello")
    twin = dup(original)
    assert twin == original and twin is not original and twin.metadata == {} and original.metadata == {}
