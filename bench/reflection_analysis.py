"""Heuristic reflection analysis: quarlo's six analyzers, issue detector, improvement generator and
confidence calculator against the same steps written in plain Python over slotted dataclasses.

The peer is what an application would write without quarlo: async methods on stateless classes,
records as `@dataclass(slots=True)`, uuid.uuid4() for the ids, the same rules step by step. No
packaged library does this work. 10,000 contexts of mixed shape (steps with and without
unresolved dependencies, failed runs, tool, knowledge and memory sub-contexts with good and bad
results, absent sub-contexts) go through all six analyzers, detection, generation and the
confidence calculation in one event loop per round; issues, improvements (ids aside) and
adjustments are checked equal once. Rounds alternate; figures are best and median of five, in
milliseconds. Goal: quarlo at most 0.5x the peer's time.
"""
import asyncio
import random
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import alternate
from quarlo.runtime.reflection import (InMemoryConfidenceCalculator, InMemoryImprovementGenerator,
                                       InMemoryIssueDetector)
from quarlo.runtime.reflection.analyzers import (ChainAnalyzer, ErrorAnalyzer, KnowledgeAnalyzer, MemoryAnalyzer,
                                                 ReasoningAnalyzer, ToolAnalyzer)
from quarlo.runtime.reflection.types import models as qm
from quarlo.runtime.reflection.types.enums import (ImprovementPriority, ImprovementType, IssueSeverity, IssueType,
                                                   ReflectionType)


# ----- the peer: plain Python -----

@dataclass(slots=True)
class PExecutionResult:
    output: dict = field(default_factory=dict)
    success: bool = True
    error: Optional[str] = None
    duration_ms: float = 0.0
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PToolContext:
    tool_calls: list = field(default_factory=list)
    tool_results: list = field(default_factory=list)
    tool_metrics: dict = field(default_factory=dict)


@dataclass(slots=True)
class PKnowledgeContext:
    knowledge_queries: list = field(default_factory=list)
    knowledge_results: list = field(default_factory=list)
    knowledge_metrics: dict = field(default_factory=dict)


@dataclass(slots=True)
class PMemoryContext:
    memory_operations: list = field(default_factory=list)
    memory_results: list = field(default_factory=list)
    memory_metrics: dict = field(default_factory=dict)


@dataclass(slots=True)
class PContext:
    execution_id: str = ""
    execution_result: PExecutionResult = field(default_factory=PExecutionResult)
    reflection_type: ReflectionType = ReflectionType.SELF
    goal_context: Any = None
    agent_context: Any = None
    tool_context: Optional[PToolContext] = None
    knowledge_context: Optional[PKnowledgeContext] = None
    memory_context: Optional[PMemoryContext] = None
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PAnalysisResult:
    analyzer_name: str
    reflection_type: ReflectionType
    findings: list = field(default_factory=list)
    issues_found: int = 0
    score: float = 0.0
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PIssue:
    issue_id: str = ""
    issue_type: IssueType = IssueType.QUALITY
    severity: IssueSeverity = IssueSeverity.MEDIUM
    category: str = ""
    description: str = ""
    evidence: str = ""
    recommendation: str = ""
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PProposal:
    proposal_id: str = ""
    issue_id: str = ""
    improvement_type: ImprovementType = ImprovementType.QUALITY
    priority: ImprovementPriority = ImprovementPriority.MEDIUM
    description: str = ""
    rationale: str = ""
    estimated_impact: float = 0.0
    metadata: dict = field(default_factory=dict)


class PChain:
    name = "chain"

    async def analyze(self, context):
        findings, count = [], 0
        steps = context.execution_result.output.get("steps", [])
        if isinstance(steps, list) and len(steps) >= 2:
            names = [s.get("name") for s in steps if isinstance(s, dict)]
            for i in range(1, len(steps)):
                step, prev = steps[i], steps[i - 1]
                if not (isinstance(step, dict) and isinstance(prev, dict)):
                    continue
                dep = step.get("depends_on")
                if dep and dep not in names:
                    findings.append(f"Step '{step.get('name')}' depends on unresolved step")
                    count += 1
        return PAnalysisResult(self.name, context.reflection_type, findings, count, 1.0 - 0.3 * count)


class PError:
    name = "error"

    async def analyze(self, context):
        er = context.execution_result
        findings, count = [], 0
        if er.error:
            findings.append(f"Execution error: {er.error}")
            count += 1
        if not er.success:
            findings.append("Execution did not succeed")
            count += 1
        return PAnalysisResult(self.name, context.reflection_type, findings, count, 1.0 if count == 0 else 0.3)


class PReasoning:
    name = "reasoning"

    async def analyze(self, context):
        er = context.execution_result
        findings, count = [], 0
        if not er.success:
            findings.append("Execution failed \u2014 reasoning may have led to error")
            count += 1
        if not er.output:
            findings.append("Empty output \u2014 reasoning produced no results")
            count += 1
        return PAnalysisResult(self.name, context.reflection_type, findings, count, 1.0 - 0.3 * count)


class PTool:
    name = "tool"

    async def analyze(self, context):
        tc = context.tool_context
        if tc is None:
            return PAnalysisResult(self.name, context.reflection_type, ["No tool context available"], 0, 1.0)
        findings = []
        if not tc.tool_calls:
            findings.append("No tool calls made")
        failed = [r for r in tc.tool_results if not r.get("success", True)]
        if failed:
            findings.append(f"{len(failed)} tool call(s) failed")
        return PAnalysisResult(self.name, context.reflection_type, findings, len(failed), 1.0 - 0.2 * len(failed))


class PKnowledge:
    name = "knowledge"

    async def analyze(self, context):
        kc = context.knowledge_context
        if kc is None:
            return PAnalysisResult(self.name, context.reflection_type, ["No knowledge context available"], 0, 1.0)
        findings = []
        if not kc.knowledge_queries:
            findings.append("No knowledge queries made")
        empty = [r for r in kc.knowledge_results if not r.get("content")]
        if empty:
            findings.append(f"{len(empty)} empty knowledge results")
        return PAnalysisResult(self.name, context.reflection_type, findings, len(empty), 1.0 - 0.25 * len(empty))


class PMemory:
    name = "memory"

    async def analyze(self, context):
        mc = context.memory_context
        if mc is None:
            return PAnalysisResult(self.name, context.reflection_type, ["No memory context available"], 0, 1.0)
        findings = []
        if not mc.memory_operations:
            findings.append("No memory operations performed")
        failed = [r for r in mc.memory_results if not r.get("success", True)]
        if failed:
            findings.append(f"{len(failed)} memory operation(s) failed")
        return PAnalysisResult(self.name, context.reflection_type, findings, len(failed), 1.0 - 0.25 * len(failed))


_ISSUE_TYPES = {"reasoning": IssueType.REASONING, "tool": IssueType.TOOL_USAGE,
                "knowledge": IssueType.KNOWLEDGE_USAGE, "memory": IssueType.MEMORY_USAGE,
                "error": IssueType.ERROR_HANDLING, "chain": IssueType.CONSISTENCY}
_SEVERITY_ORDER = {s: i for i, s in enumerate(IssueSeverity)}


class PDetector:
    @staticmethod
    def _classify_severity(score):
        if score <= 0.2:
            return IssueSeverity.CRITICAL
        if score <= 0.5:
            return IssueSeverity.HIGH
        if score <= 0.7:
            return IssueSeverity.MEDIUM
        if score <= 0.9:
            return IssueSeverity.LOW
        return IssueSeverity.INFO

    async def detect(self, analysis_results, context):
        issues = []
        for r in analysis_results:
            if r.issues_found <= 0:
                continue
            severity = self._classify_severity(r.score)
            issue_type = _ISSUE_TYPES.get(r.analyzer_name, IssueType.QUALITY)
            for f in r.findings:
                issues.append(PIssue(str(uuid.uuid4()), issue_type, severity, r.analyzer_name, f, f,
                                     f"Review {r.analyzer_name} analysis: {f}"))
        issues.sort(key=lambda i: _SEVERITY_ORDER.get(i.severity, 99))
        return issues


_IMPROVEMENTS = {IssueType.REASONING: ImprovementType.REASONING, IssueType.TOOL_USAGE: ImprovementType.TOOL_SELECTION,
                 IssueType.KNOWLEDGE_USAGE: ImprovementType.KNOWLEDGE_RETRIEVAL,
                 IssueType.MEMORY_USAGE: ImprovementType.MEMORY_USAGE,
                 IssueType.ERROR_HANDLING: ImprovementType.ERROR_HANDLING,
                 IssueType.EFFICIENCY: ImprovementType.EFFICIENCY, IssueType.QUALITY: ImprovementType.QUALITY,
                 IssueType.CONSISTENCY: ImprovementType.QUALITY}
_PRIORITIES = {IssueSeverity.CRITICAL: ImprovementPriority.CRITICAL, IssueSeverity.HIGH: ImprovementPriority.HIGH,
               IssueSeverity.MEDIUM: ImprovementPriority.MEDIUM, IssueSeverity.LOW: ImprovementPriority.LOW,
               IssueSeverity.INFO: ImprovementPriority.LOW}
_IMPACTS = {IssueSeverity.CRITICAL: 0.9, IssueSeverity.HIGH: 0.7, IssueSeverity.MEDIUM: 0.5,
            IssueSeverity.LOW: 0.3, IssueSeverity.INFO: 0.1}


class PGenerator:
    async def generate(self, issues, context):
        return [PProposal(str(uuid.uuid4()), i.issue_id, _IMPROVEMENTS.get(i.issue_type, ImprovementType.QUALITY),
                          _PRIORITIES.get(i.severity, ImprovementPriority.MEDIUM),
                          f"Address {i.category} issue: {i.description}", i.recommendation,
                          _IMPACTS.get(i.severity, 0.5)) for i in issues]


_WEIGHTS = {IssueSeverity.CRITICAL: 0.4, IssueSeverity.HIGH: 0.3, IssueSeverity.MEDIUM: 0.2,
            IssueSeverity.LOW: 0.1, IssueSeverity.INFO: 0.05}


class PCalculator:
    async def calculate(self, analysis_results, issues, context):
        if not analysis_results and not issues:
            return 0.0
        avg = 0.0
        if analysis_results:
            total = 0.0
            for r in analysis_results:
                total += r.score
            avg = total / len(analysis_results)
        penalty = 0.0
        for i in issues:
            penalty += _WEIGHTS.get(i.severity, 0.1)
        penalty = min(penalty, 0.8)
        return max(-1.0, min(1.0, (avg - 0.5) * 0.5 - penalty * 0.5))


# ----- data -----

def shapes(n=10_000):
    rng = random.Random(5)
    out = []
    for i in range(n):
        steps = [{"name": f"s{j}", "depends_on": (f"s{j - 1}" if rng.random() < 0.8 else f"x{j}") if j else None}
                 for j in range(rng.randint(0, 6))]
        output = {"steps": steps, "answer": "ok"} if rng.random() < 0.9 else {}
        success = rng.random() < 0.7
        error = None if success or rng.random() < 0.5 else f"boom {i}"
        tools = None if rng.random() < 0.2 else (
            [{"name": "t"}] * rng.randint(0, 3),
            [{"success": rng.random() < 0.7} if rng.random() < 0.9 else {} for _ in range(rng.randint(0, 5))])
        knowledge = None if rng.random() < 0.3 else (
            [f"q{j}" for j in range(rng.randint(0, 3))],
            [{"content": "text" if rng.random() < 0.7 else ""} for _ in range(rng.randint(0, 4))])
        memory = None if rng.random() < 0.3 else (
            [{"op": "read"}] * rng.randint(0, 2),
            [{"success": rng.random() < 0.8} for _ in range(rng.randint(0, 3))])
        rtype = rng.choice(list(ReflectionType))
        out.append((f"run-{i}", output, success, error, tools, knowledge, memory, rtype))
    return out


def quarlo_contexts(data):
    ctxs = []
    for eid, output, success, error, tools, knowledge, memory, rtype in data:
        ctxs.append(qm.ReflectionContext(
            eid, qm.ExecutionResult(output, success, error), rtype,
            tool_context=None if tools is None else qm.ToolContext(*tools),
            knowledge_context=None if knowledge is None else qm.KnowledgeContext(*knowledge),
            memory_context=None if memory is None else qm.MemoryContext(*memory)))
    return ctxs


def peer_contexts(data):
    ctxs = []
    for eid, output, success, error, tools, knowledge, memory, rtype in data:
        ctxs.append(PContext(
            eid, PExecutionResult(output, success, error), rtype,
            tool_context=None if tools is None else PToolContext(*tools),
            knowledge_context=None if knowledge is None else PKnowledgeContext(*knowledge),
            memory_context=None if memory is None else PMemoryContext(*memory)))
    return ctxs


async def run(contexts, analyzers, detector, generator, calculator):
    out = []
    for ctx in contexts:
        results = [await a.analyze(ctx) for a in analyzers]
        issues = await detector.detect(results, ctx)
        improvements = await generator.generate(issues, ctx)
        adjustment = await calculator.calculate(results, issues, ctx)
        out.append((results, issues, improvements, adjustment))
    return out


def normalise(outcome):
    rows = []
    for results, issues, improvements, adjustment in outcome:
        rows.append((
            [(r.analyzer_name, r.reflection_type, list(r.findings), r.issues_found, r.score) for r in results],
            [(i.issue_type, i.severity, i.category, i.description, i.evidence, i.recommendation) for i in issues],
            [(p.improvement_type, p.priority, p.description, p.rationale, p.estimated_impact) for p in improvements],
            adjustment))
    return rows


def main():
    data = shapes()
    qctx, pctx = quarlo_contexts(data), peer_contexts(data)
    ours = (qctx, [ReasoningAnalyzer(), ToolAnalyzer(), KnowledgeAnalyzer(), MemoryAnalyzer(), ErrorAnalyzer(),
                   ChainAnalyzer()], InMemoryIssueDetector(), InMemoryImprovementGenerator(),
            InMemoryConfidenceCalculator())
    peer = (pctx, [PReasoning(), PTool(), PKnowledge(), PMemory(), PError(), PChain()], PDetector(), PGenerator(),
            PCalculator())
    a, b = asyncio.run(run(*ours)), asyncio.run(run(*peer))
    assert normalise(a) == normalise(b), "outcomes differ"
    n_issues = sum(len(x[1]) for x in a)
    timed = alternate({
        "quarlo": lambda: asyncio.run(run(*ours)),
        "python": lambda: asyncio.run(run(*peer)),
    }, rounds=5)
    print(f"contexts: {len(data):,}, issues: {n_issues:,}, improvements: {n_issues:,}")
    for name, label in (("quarlo", "quarlo analyzers + detection + generation + confidence"),
                        ("python", "plain Python peer (slotted dataclasses)")):
        best, median = timed[name]
        print(f"{label:58s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    ratio = timed["quarlo"][0] / timed["python"][0]
    print(f"ratio quarlo/python (best): {ratio:.2f}x  (goal <= 0.5x)")


if __name__ == "__main__":
    main()
