import pytest

from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge, matches
from quarlo.runtime.workflow.interfaces import WorkflowEdgeInterface


class Shown:
    def __str__(self):
        return "shown"


SCOPE = {"s": "ok", "n": None, "t": True, "f": False, "i": 3, "x": 3.0, "neg": -2, "big": 1e20, "empty": "",
         "q": "'quoted'", "l": [1, "a"], "d": {"k": "v"}, "obj": Shown(), "zero": 0, "none_text": "None",
         "'s'": "quoted key", "sp": "a b", "": "empty key"}


@pytest.mark.parametrize("condition, expected", [
    ("s == ok", True), ("s==ok", True), ("  s  ==  ok  ", True), ("s == 'ok'", True), ('s == "ok"', True),
    ("s == 'ok", True), ("s == \"'ok'\"", True), ("s == ' ok'", False), ("s != ok", False), ("s != other", True),
    ("n == None", True), ("missing == None", True), ("none_text == None", True), ("n != None", False),
    ("missing != None", False), ("t == True", True), ("t == true", False), ("f == False", True),
    ("i == 3", True), ("i == 3.0", False), ("x == 3.0", True), ("x == 3", False), ("neg == -2", True),
    ("big == 1e+20", True), ("empty == ''", True), ("empty ==", True), ("missing ==", False), ("s ==", False),
    ("s !=", True), ("missing !=", True), ("q == quoted", False), ("q == 'quoted'", False),
    ("l == [1, 'a']", True), ("l == [1, 'a]", False), ("d == {'k': 'v'}", True), ("obj == shown", True), ("'s' == quoted key", True),
    ("S == ok", False), ("sp == 'a b'", True), ("s != 'a==b'", False), ("s == ok == ok", False),
    ("s != x == ok", False), ("s=ok", False), ("s", True), ("  t  ", True), ("f", False), ("zero", False),
    ("empty", False), ("missing", False), ("l", True), ("'s'", True), ("", True), ("   ", True),
    ("s\u00a0==\u3000ok\t", True), ("i > 1", False), ("i >= 3", False), ("i < 5", False),
])
def test_matches_grammar(condition, expected):
    assert matches(condition, SCOPE) is expected


def test_matches_blank_condition_without_empty_key():
    assert matches("   ", {"a": 1}) is False


def test_matches_refuses_a_non_text_condition():
    with pytest.raises(TypeError, match="condition must be str"):
        matches(None, {})


def test_matches_passes_failures_of_values_through():
    class Bad:
        def __str__(self):
            raise RuntimeError("no text")

        def __bool__(self):
            raise RuntimeError("no truth")

    with pytest.raises(RuntimeError, match="no text"):
        matches("b == x", {"b": Bad()})
    with pytest.raises(RuntimeError, match="no truth"):
        matches("b", {"b": Bad()})


def ctx(channels=None, variables=None):
    return WorkflowContext("id", "wf", {}, variables or {}, channels or {})


@pytest.mark.parametrize("success", [True, False])
async def test_success_and_failure_edges(success):
    out = NodeOutput("a", success)
    edge = EdgeDefinition("a", "b")
    assert await SuccessEdge().evaluate(edge, out, None) is success
    assert await FailureEdge().evaluate(None, out, None) is (not success)
    assert (SuccessEdge().type, FailureEdge().type, ConditionEdge().type) == ("success", "failure", "condition")


@pytest.mark.parametrize("condition", [None, ""])
@pytest.mark.parametrize("success", [True, False])
async def test_condition_edge_without_condition_follows_success(condition, success):
    edge = EdgeDefinition("a", "b", "condition", condition)
    assert await ConditionEdge().evaluate(edge, NodeOutput("a", success), ctx()) is success


async def test_condition_scope_precedence():
    c = ConditionEdge()
    context = ctx(channels={"k": "channel", "only_c": 1}, variables={"k": "variable", "v": "var"})
    out = NodeOutput("a", False, {"k": "output"})
    assert await c.evaluate(EdgeDefinition("a", "b", "condition", "k == output"), out, context) is True
    assert await c.evaluate(EdgeDefinition("a", "b", "condition", "k == variable"), NodeOutput("a", True),
                            context) is True
    assert await c.evaluate(EdgeDefinition("a", "b", "condition", "only_c == 1"), out, context) is True
    assert await c.evaluate(EdgeDefinition("a", "b", "condition", "   "), out, context) is False
    assert context.channels == {"k": "channel", "only_c": 1} and out.output == {"k": "output"}


async def test_condition_edge_ignores_other_nodes_outputs():
    context = ctx()
    context.node_outputs["other"] = NodeOutput("other", True, {"k": "v"})
    assert await ConditionEdge().evaluate(EdgeDefinition("a", "b", "condition", "k == v"), NodeOutput("a", True),
                                          context) is False


async def test_condition_edge_reads_duck_typed_records_and_mappings():
    class Out:
        success = True
        output = [("k", "v")]

    class Ctx:
        channels = {}
        variables = {}

    class Edge:
        condition = "k == v"

    assert await ConditionEdge().evaluate(Edge(), Out(), Ctx()) is True
    Out.output = None
    with pytest.raises(TypeError):
        await ConditionEdge().evaluate(Edge(), Out(), Ctx())


def test_evaluators_are_edge_interfaces():
    for cls in (SuccessEdge, FailureEdge, ConditionEdge):
        assert issubclass(cls, WorkflowEdgeInterface) and isinstance(cls(), WorkflowEdgeInterface)


def test_a_condition_without_operator_that_looks_like_one_is_logged_once(caplog):
    caplog.set_level("DEBUG", logger="quarlo.runtime.workflow.edges")
    text = "status = done (logged once)"
    assert matches(text, {"status": "done"}) is False
    assert matches(text, {"status": "done"}) is False
    assert matches("plain key (not logged)", {}) is False
    logged = [r for r in caplog.records if r.name == "quarlo.runtime.workflow.edges"]
    assert len(logged) == 1 and text in logged[0].getMessage() and logged[0].levelname == "DEBUG"
