import pytest

from quarlo.runtime.agent import ToolCallRecord
from quarlo.runtime.agent.loops.calling import grounding as G


def rec(name, result="x", success=True):
    return ToolCallRecord(name, "{}", result, success)


@pytest.mark.parametrize("required, records, expected", [
    (frozenset(), [], ([], None)),
    (frozenset(), [rec("a", success=False)], ([], None)),
    (frozenset({"a"}), [rec("a", "Error: x", False), rec("a", "ok")], ([], None)),
    (frozenset({"a"}), [rec("a", 0)], ([], None)),
    (frozenset({"a"}), [rec("a", False)], ([], None)),
    (frozenset({"a"}), [rec("a", "   ")], ([], None)),
    (frozenset({"a"}), [rec("a", None)], (["a"], "no_evidence")),
    (frozenset({"a"}), [rec("a", "")], (["a"], "no_evidence")),
    (frozenset({"a"}), [rec("a", [])], (["a"], "no_evidence")),
    (frozenset({"a"}), [rec("a", {})], (["a"], "no_evidence")),
    (frozenset({"a"}), [rec("a", "Error: no", False)], (["a"], "no_evidence")),
    (frozenset({"b", "a"}), [rec("a", None)], (["a", "b"], "not_called")),
    (frozenset({"b", "a"}), [rec("a", "ok"), rec("b", "")], (["b"], "no_evidence")),
    (frozenset({"a"}), [rec("other")], (["a"], "not_called")),
])
def test_evaluate(required, records, expected):
    assert G.evaluate(required, records) == expected


def test_texts_and_record():
    assert G.corrective_message(["a"]) == "Before answering, you must call the required tool(s): a."
    assert G.corrective_message(["a", "b"]).endswith("tool(s): a, b.")
    assert G.REFUSAL_INSTRUCTION.startswith("The required tool(s) returned no usable evidence.")
    assert (G.turn_is_recordable([], False), G.turn_is_recordable([], True),
            G.turn_is_recordable(["a"], True), G.turn_is_recordable(["a"], False)) == (True, True, True, False)
    unsatisfied = ["b"]
    md = G.grounding_metadata(frozenset({"c", "a", "b"}), unsatisfied, "no_evidence", True)
    unsatisfied.append("zz")
    assert md == {"required": ["a", "b", "c"], "unsatisfied": ["b"], "reason": "no_evidence", "refusal": True}
    assert list(md) == ["required", "unsatisfied", "reason", "refusal"]
    assert G.grounding_metadata(frozenset(), [], None, False)["unsatisfied"] == []
