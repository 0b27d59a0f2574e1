import enum
import pytest

from quarlo.tools import PermissionChecker, PermissionResult, ToolCategory, ToolDescriptor
from quarlo.tools.permissions import has_permission, missing_permissions, normalize_permissions


@pytest.mark.parametrize("required,granted,expected", [
    ("*", [], False),
    ("tool:execute", ["tool:execute"], True),
    ("tool:execute", ["*"], True),
    ("tool:execute", ["tool:*"], True),
    ("tool:execute", ["tool:execute:*"], False),
    ("tool:calculator:read", ["tool:calculator:*"], True),
    ("tool:calculator:read", ["tool:calc:*"], False),
    ("tool:calculator:read", ["tool:calculator:read:*"], False),
    ("tool:calculator:read", ["calculator:*"], False),
    ("tool:calculator:read", ["TOOL:*"], False),
    ("tool:calculator:read:all", ["tool:calculator:*"], True),
    ("tool:calculator", ["tool:calculator:*"], False),
    ("web:calculator:read", ["tool:calculator:*"], True),
    ("tool::read", ["tool::*"], True),
    ("tool:calculator:*", ["tool:calculator:*"], True),
])
def test_has_permission(required, granted, expected):
    assert has_permission(required, granted) is expected


def test_missing_permissions_keeps_order_and_repeats():
    assert missing_permissions(["a", "a"], []) == ["a", "a"]
    assert missing_permissions([], ["x"]) == []
    assert missing_permissions(["b", "tool:x:y", "a"], ["tool:x:*"]) == ["b", "a"]


@pytest.mark.parametrize("value,expected", [
    (None, []), ("", [""]), ("tool:execute", ["tool:execute"]), (["b", "a", "b"], ["b", "a", "b"]),
    ([3, "x"], ["3", "x"]), ({"k": 1}, ["k"]), (("t",), ["t"]),
])
def test_normalize_permissions(value, expected):
    assert normalize_permissions(value) == expected


class _Grant(str, enum.Enum):
    RUN = "tool:t:run"


@pytest.mark.parametrize("value", [_Grant.RUN, [_Grant.RUN], (_Grant.RUN,)], ids=["member", "list", "tuple"])
def test_normalize_keeps_a_str_enum_member_as_given(value):
    out = normalize_permissions(value)
    assert out == ["tool:t:run"]
    assert out[0] is _Grant.RUN
    assert has_permission("tool:t:run", out)


def test_normalize_refuses_non_iterable():
    with pytest.raises(TypeError):
        normalize_permissions(3)


def _descriptor(perms):
    return ToolDescriptor("t", "1", ToolCategory.CUSTOM, "p", "d", required_permissions=perms)


def test_checker():
    ok = PermissionChecker().check(_descriptor([]), [])
    assert ok == PermissionResult(True) and ok.missing == [] and ok.reason == ""
    res = PermissionChecker().check(_descriptor(["tool:audit", "tool:admin"]), ["tool:audit"])
    assert (res.granted, res.missing, res.reason) == (False, ["tool:admin"], "Missing permissions: tool:admin")
    res = PermissionChecker().check(_descriptor(["b", "a"]), [])
    assert res.reason == "Missing permissions: b, a"
    assert PermissionChecker()._has_permission("x", ["*"]) is True
