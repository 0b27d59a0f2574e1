"""The six heuristic analyzers: findings, issue counts, scores and their shape as components."""
import inspect

import pytest

from quarlo.runtime.reflection.analyzers import (ChainAnalyzer, ErrorAnalyzer, KnowledgeAnalyzer, MemoryAnalyzer,
                                                 ReasoningAnalyzer, ToolAnalyzer)
from quarlo.runtime.reflection.types.enums import ReflectionType as T
from quarlo.runtime.reflection.types.models import (ExecutionResult, KnowledgeContext, MemoryContext,
                                                    ReflectionContext, ToolContext)

ANALYZERS = [(ReasoningAnalyzer, "reasoning", [T.SELF, T.CHAIN]), (ToolAnalyzer, "tool", [T.TOOL, T.MULTI_STEP]),
             (KnowledgeAnalyzer, "knowledge", [T.KNOWLEDGE, T.MULTI_STEP]),
             (MemoryAnalyzer, "memory", [T.MEMORY, T.MULTI_STEP]), (ErrorAnalyzer, "error", [T.ERROR, T.FINAL]),
             (ChainAnalyzer, "chain", [T.CHAIN, T.MULTI_STEP])]


@pytest.mark.parametrize("cls,name,types", ANALYZERS)
async def test_shape_and_fresh_results(cls, name, types):
    a = cls()
    assert a.name == name and a.supported_types == types
    first = a.supported_types
    first.clear()
    assert a.supported_types == types
    assert inspect.iscoroutinefunction(cls.analyze)
    assert list(inspect.signature(cls.analyze).parameters) == ["self", "context"]
    ctx = ReflectionContext(reflection_type=T.INTERMEDIATE, execution_result=ExecutionResult(output={"x": 1}))
    r1, r2 = await a.analyze(ctx), await a.analyze(ctx)
    assert r1 == r2 and r1 is not r2 and r1.analyzer_name == name and r1.reflection_type is T.INTERMEDIATE
    r1.metadata["pass"] = 1
    assert r2.metadata == {}


def chain(steps):
    return ReflectionContext(execution_result=ExecutionResult(output={"steps": steps}))


UNRESOLVED = "' depends on unresolved step"


@pytest.mark.parametrize("output,findings", [
    ({}, []),
    ({"steps": {"a": 1}}, []),
    ({"steps": "ab"}, []),
    ({"steps": [{"name": "A", "depends_on": "Z"}]}, []),
    ({"steps": [{"name": "A"}, {"name": "B", "depends_on": "Z"}]}, ["Step 'B" + UNRESOLVED]),
    ({"steps": [{"name": "A"}, {"name": "B", "depends_on": "A"}]}, []),
    ({"steps": [{"name": "A"}, {"name": "B", "depends_on": "B"}]}, []),
    ({"steps": [{"name": "A"}, {"name": "B", "depends_on": "C"}, {"name": "C"}]}, []),
    ({"steps": [{"name": "A", "depends_on": "Z"}, {"name": "B"}]}, []),
    ({"steps": [{"name": "A"}, "x", {"name": "C", "depends_on": "Z"}, {"name": "D", "depends_on": "Y"}]},
     ["Step 'D" + UNRESOLVED]),
    ({"steps": [{"name": "A"}, {"name": "B", "depends_on": ""}, {"name": "C", "depends_on": []}]}, []),
    ({"steps": [{"name": "A"}, {"depends_on": "Z"}]}, ["Step 'None" + UNRESOLVED]),
    ({"steps": [{"name": ["A", "B"]}, {"name": 7, "depends_on": ["A", "B"]}, {"name": 8, "depends_on": "A"}]},
     ["Step '8" + UNRESOLVED]),
])
async def test_chain_rules(output, findings):
    r = await ChainAnalyzer().analyze(ReflectionContext(execution_result=ExecutionResult(output=output)))
    assert r.findings == findings and r.issues_found == len(findings)
    assert r.score == 1.0 - 0.3 * len(findings)


async def test_chain_score_is_not_clamped():
    steps = [{"name": "A"}] + [{"name": f"S{i}", "depends_on": "Z"} for i in range(4)]
    r = await ChainAnalyzer().analyze(chain(steps))
    assert r.issues_found == 4 and r.score == 1.0 - 1.2 and r.score < 0


@pytest.mark.parametrize("success,error,findings,score", [
    (True, None, [], 1.0),
    (False, "E", ["Execution error: E", "Execution did not succeed"], 0.3),
    (False, None, ["Execution did not succeed"], 0.3),
    (True, "", [], 1.0),
])
async def test_error_analyzer(success, error, findings, score):
    r = await ErrorAnalyzer().analyze(ReflectionContext(execution_result=ExecutionResult(success=success, error=error)))
    assert (r.findings, r.issues_found, r.score) == (findings, len(findings), score)


@pytest.mark.parametrize("success,output,n,score", [(False, {}, 2, 0.4), (True, {"a": 1}, 0, 1.0),
                                                     (True, {}, 1, 0.7)])
async def test_reasoning_analyzer(success, output, n, score):
    r = await ReasoningAnalyzer().analyze(
        ReflectionContext(execution_result=ExecutionResult(success=success, output=output)))
    assert r.issues_found == n and r.score == pytest.approx(score)
    if n == 2:
        assert r.findings == ["Execution failed \u2014 reasoning may have led to error",
                              "Empty output \u2014 reasoning produced no results"]


@pytest.mark.parametrize("cls", [ChainAnalyzer, ErrorAnalyzer, ReasoningAnalyzer])
async def test_missing_execution_result_is_refused(cls):
    with pytest.raises(TypeError, match="execution_result"):
        await cls().analyze(ReflectionContext(execution_result=None))


async def test_sub_context_analyzers():
    empty = ReflectionContext(reflection_type=T.SELF)
    r = await KnowledgeAnalyzer().analyze(empty)
    assert (r.findings, r.issues_found, r.score, r.reflection_type) == (
        ["No knowledge context available"], 0, 1.0, T.SELF)
    r = await KnowledgeAnalyzer().analyze(ReflectionContext(knowledge_context=KnowledgeContext()))
    assert (r.findings, r.issues_found, r.score) == (["No knowledge queries made"], 0, 1.0)
    k = KnowledgeContext(knowledge_queries=["q1", "q2"],
                         knowledge_results=[{"content": "x"}, {"content": ""}, {}])
    r = await KnowledgeAnalyzer().analyze(ReflectionContext(knowledge_context=k))
    assert (r.findings, r.issues_found, r.score) == (["2 empty knowledge results"], 2, 0.5)
    t = ToolContext(tool_results=[{"success": False}, {}, {"success": True}])
    r = await ToolAnalyzer().analyze(ReflectionContext(tool_context=t))
    assert (r.findings, r.issues_found, r.score) == (["No tool calls made", "1 tool call(s) failed"], 1, 0.8)
    for n, score in [(5, 0.0), (6, 1.0 - 0.2 * 6)]:
        t = ToolContext(tool_calls=[{}], tool_results=[{"success": 0}] * n)
        r = await ToolAnalyzer().analyze(ReflectionContext(tool_context=t))
        assert r.score == score and r.findings == [f"{n} tool call(s) failed"]
    m = MemoryContext(memory_operations=[{}], memory_results=[{"success": None}, {"success": "yes"}])
    r = await MemoryAnalyzer().analyze(ReflectionContext(memory_context=m))
    assert (r.findings, r.issues_found, r.score) == (["1 memory operation(s) failed"], 1, 0.75)


@pytest.mark.parametrize("cls,ctx", [
    (ToolAnalyzer, ReflectionContext(tool_context=ToolContext(tool_results=None))),
    (MemoryAnalyzer, ReflectionContext(memory_context=MemoryContext(memory_results=["x"]))),
])
async def test_sub_context_bad_result_lists_fail(cls, ctx):
    with pytest.raises(TypeError):
        await cls().analyze(ctx)


async def test_analyzer_leaves_context_unchanged(full_context):
    before = repr(full_context)
    for cls, _, _ in ANALYZERS:
        await cls().analyze(full_context)
    assert repr(full_context) == before
