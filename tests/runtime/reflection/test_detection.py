"""Issue detection, improvement generation and confidence calculation."""
import inspect
import math
import re

import pytest

from quarlo.runtime.reflection import (InMemoryConfidenceCalculator, InMemoryImprovementGenerator,
                                       InMemoryIssueDetector)
from quarlo.runtime.reflection.types.enums import (ImprovementPriority as P, ImprovementType as IT, IssueSeverity as S,
                                                   IssueType, ReflectionType)
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def result(name="tool", findings=("f",), count=1, score=0.4):
    return AnalysisResult(name, ReflectionType.TOOL, list(findings), count, score)


async def test_worked_example():
    issues = await InMemoryIssueDetector().detect([result(findings=["No tool calls made"])], ReflectionContext())
    [issue] = issues
    assert UUID4.match(issue.issue_id)
    assert (issue.issue_type, issue.severity, issue.category) == (IssueType.TOOL_USAGE, S.HIGH, "tool")
    assert issue.description == issue.evidence == "No tool calls made"
    assert issue.recommendation == "Review tool analysis: No tool calls made" and issue.metadata == {}
    [proposal] = await InMemoryImprovementGenerator().generate(issues, None)
    assert UUID4.match(proposal.proposal_id) and proposal.issue_id == issue.issue_id
    assert (proposal.improvement_type, proposal.priority, proposal.estimated_impact) == (IT.TOOL_SELECTION, P.HIGH, 0.7)
    assert proposal.description == "Address tool issue: No tool calls made"
    assert proposal.rationale == issue.recommendation


@pytest.mark.parametrize("results,n", [([], 0), ([result(count=0)], 0), ([result(count=-1)], 0),
                                       ([result(findings=["a", "b", "c"], count=1)], 3),
                                       ([result(findings=[], count=2)], 0)])
async def test_detect_counts(results, n):
    assert len(await InMemoryIssueDetector().detect(results, ReflectionContext())) == n


@pytest.mark.parametrize("score,severity", [(0.2, S.CRITICAL), (-1.0, S.CRITICAL), (0.5, S.HIGH), (0.7, S.MEDIUM),
                                            (0.9, S.LOW), (math.nextafter(0.9, 1), S.INFO), (1.0, S.INFO),
                                            (float("nan"), S.INFO), (0, S.CRITICAL)])
def test_classify_severity(score, severity):
    assert InMemoryIssueDetector._classify_severity(score) is severity


@pytest.mark.parametrize("name,issue_type", [("reasoning", IssueType.REASONING), ("chain", IssueType.CONSISTENCY),
                                             ("Chain", IssueType.QUALITY), ("chainx", IssueType.QUALITY),
                                             ("", IssueType.QUALITY), ("error", IssueType.ERROR_HANDLING)])
def test_map_analyzer_to_issue_type(name, issue_type):
    assert InMemoryIssueDetector._map_analyzer_to_issue_type(name) is issue_type


async def test_detect_sorts_stably_and_never_merges():
    low = result("memory", ["m1", "m2"], 1, 0.8)
    critical = result("error", ["e1"], 1, 0.1)
    twin = result("error", ["e1"], 1, 0.1)
    issues = await InMemoryIssueDetector().detect([low, critical, twin], ReflectionContext())
    assert [i.description for i in issues] == ["e1", "e1", "m1", "m2"]
    assert [i.severity for i in issues] == [S.CRITICAL, S.CRITICAL, S.LOW, S.LOW]
    assert issues[0].issue_id != issues[1].issue_id
    again = await InMemoryIssueDetector().detect([low, critical, twin], None)
    for a, b in zip(issues, again):
        b.issue_id = a.issue_id
    assert issues == again


@pytest.mark.parametrize("issue_type,improvement", [(IssueType.CONSISTENCY, IT.QUALITY),
                                                    (IssueType.EFFICIENCY, IT.EFFICIENCY),
                                                    (IssueType.KNOWLEDGE_USAGE, IT.KNOWLEDGE_RETRIEVAL),
                                                    ("memory_usage", IT.MEMORY_USAGE), ("other", IT.QUALITY)])
def test_improvement_type(issue_type, improvement):
    assert InMemoryImprovementGenerator._map_issue_to_improvement(issue_type) is improvement


@pytest.mark.parametrize("severity,priority,impact", [(S.CRITICAL, P.CRITICAL, 0.9), (S.HIGH, P.HIGH, 0.7),
                                                      (S.MEDIUM, P.MEDIUM, 0.5), (S.LOW, P.LOW, 0.3),
                                                      (S.INFO, P.LOW, 0.1), ("bogus", P.MEDIUM, 0.5)])
def test_priority_and_impact(severity, priority, impact):
    assert InMemoryImprovementGenerator._map_severity_to_priority(severity) is priority
    assert InMemoryImprovementGenerator._estimate_impact(severity) == impact


async def test_generate_one_per_issue_in_order():
    issues = [ReflectionIssue(issue_id="", category="", description=""), ReflectionIssue(issue_id="x"),
              ReflectionIssue(issue_id="x")]
    proposals = await InMemoryImprovementGenerator().generate(issues, ReflectionContext())
    assert [p.issue_id for p in proposals] == ["", "x", "x"]
    assert len({p.proposal_id for p in proposals}) == 3
    assert proposals[0].description == "Address  issue: " and proposals[0].rationale == ""
    assert await InMemoryImprovementGenerator().generate([], ReflectionContext()) == []


CRIT, HIGH, LOW, MED, INFO = S.CRITICAL, S.HIGH, S.LOW, S.MEDIUM, S.INFO


@pytest.mark.parametrize("scores,severities,expected", [
    ([], [], 0.0), ([0.5], [], 0.0), ([1.0], [], 0.25), ([0.0], [], -0.25), ([], [CRIT], -0.45),
    ([0.8, 0.6], [HIGH, LOW], -0.1), ([0.9], [MED], 0.1), ([1.0], [CRIT] * 3, -0.15), ([1.0], [INFO] * 17, -0.15),
    ([], [INFO] * 16, -0.65), ([3.0], [], 1.0), ([-1.0], [CRIT, CRIT], -1.0), ([], ["unknown"], -0.3),
])
async def test_confidence(scores, severities, expected):
    results = [result(score=s) for s in scores]
    issues = [ReflectionIssue(severity=s) for s in severities]
    calc = InMemoryConfidenceCalculator()
    assert await calc.calculate(results, issues, ReflectionContext()) == pytest.approx(expected, abs=1e-12)
    assert await calc.calculate(results, issues, None) == pytest.approx(expected, abs=1e-12)


def test_components_are_standalone_coroutine_classes():
    for cls, method in [(InMemoryIssueDetector, "detect"), (InMemoryImprovementGenerator, "generate"),
                        (InMemoryConfidenceCalculator, "calculate")]:
        assert cls.__bases__ == (object,) or cls.__mro__[-1] is object
        assert inspect.iscoroutinefunction(getattr(cls, method))
    assert InMemoryConfidenceCalculator.SEVERITY_WEIGHTS == {CRIT: 0.4, HIGH: 0.3, MED: 0.2, LOW: 0.1, INFO: 0.05}
