"""The reflection vocabulary: enumerations, records, errors, configuration and the package surfaces."""
import dataclasses
import subprocess
import sys
import textwrap

import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.reflection.config import ReflectionConfig
from quarlo.runtime.reflection.types import enums, errors, models

ENUM_VALUES = {
    "ReflectionType": ["self", "intermediate", "final", "error", "tool", "knowledge", "memory", "chain",
                       "multi_step"],
    "ReflectionStatus": ["pending", "running", "completed", "failed", "timeout", "cancelled"],
    "IssueType": ["reasoning", "tool_usage", "knowledge_usage", "memory_usage", "error_handling", "efficiency",
                  "quality", "consistency"],
    "IssueSeverity": ["critical", "high", "medium", "low", "info"],
    "ImprovementType": ["reasoning", "tool_selection", "knowledge_retrieval", "memory_usage", "error_handling",
                        "efficiency", "quality"],
    "ImprovementPriority": ["critical", "high", "medium", "low"],
}


@pytest.mark.parametrize("name,values", ENUM_VALUES.items())
def test_enum_members_are_their_text(name, values):
    cls = getattr(enums, name)
    assert [m.value for m in cls] == values
    for member in cls:
        assert member.name == member.value.upper()
        assert member == member.value and hash(member) == hash(member.value)
        assert str(member) == f"{member}" == member.value
        assert cls(member.value) is member and cls[member.name] is member


@pytest.mark.parametrize("bad", ["MULTI_STEP", "Multi_Step", "multi-step", ""])
def test_reflection_type_refuses_other_texts(bad):
    with pytest.raises(ValueError):
        enums.ReflectionType(bad)


def test_severity_order_sorts_issues():
    S = enums.IssueSeverity
    order = list(S)
    got = sorted([S.LOW, S.CRITICAL, S.INFO, S.HIGH], key=order.index)
    assert got == [S.CRITICAL, S.HIGH, S.LOW, S.INFO]
    assert {enums.ReflectionType.TOOL: 1}["tool"] == 1


RECORD_DEFAULTS = {
    "ResourceUsage": dict(tokens=0, cost=0.0, duration_ms=0.0),
    "ReflectionPolicies": dict(max_reflections=10, budget_tokens=10000, budget_cost=0.1, timeout=30.0,
                               trigger_rules=[], threshold=0.5, selective=False, focus_areas=[]),
    "GoalContext": dict(goal_id="", goal_description="", goal_status="", goal_metrics={}),
    "ToolContext": dict(tool_calls=[], tool_results=[], tool_metrics={}),
    "ExecutionResult": dict(output={}, success=True, error=None, duration_ms=0.0, metadata={}),
    "ReflectionRequest": dict(execution_id="", reflection_type=enums.ReflectionType.SELF, context=None,
                              strategy=None, policies=None, timeout=30.0, metadata=None),
    "ReflectionChunk": dict(event_type="", reflection_id="", status=None, issue=None, improvement=None,
                            summary=None, metadata={}),
    "ReflectionResult": dict(reflection_id="", summary="", status=enums.ReflectionStatus.PENDING,
                             confidence_adjustment=0.0, issues=[], improvements=[]),
    "ReflectionIssue": dict(issue_type=enums.IssueType.QUALITY, severity=enums.IssueSeverity.MEDIUM),
    "ImprovementProposal": dict(improvement_type=enums.ImprovementType.QUALITY,
                                priority=enums.ImprovementPriority.MEDIUM, estimated_impact=0.0),
    "ReflectionMetrics": dict(confidence_before=1.0, confidence_after=1.0, analyzers_run=0),
}


@pytest.mark.parametrize("name,expected", RECORD_DEFAULTS.items())
def test_record_defaults(name, expected):
    record = getattr(models, name)()
    for field, value in expected.items():
        assert getattr(record, field) == value, field


def test_nested_defaults_are_fresh_and_shared_by_reference():
    a, b = models.ReflectionResult(), models.ReflectionResult()
    a.issues.append(models.ReflectionIssue())
    a.metrics.resource_usage.tokens = 5
    assert b.issues == [] and b.metrics.resource_usage.tokens == 0
    assert models.ReflectionMetrics() == models.ReflectionMetrics()
    m = models.ReflectionMetrics()
    m.resource_usage.tokens = 1
    assert m != models.ReflectionMetrics()
    ctx = models.ReflectionContext()
    assert ctx.execution_result == models.ExecutionResult() and ctx.reflection_type is enums.ReflectionType.SELF
    tools = models.ToolContext()
    c1, c2 = models.ReflectionContext(tool_context=tools), models.ReflectionContext(tool_context=tools)
    tools.tool_calls.append({"name": "x"})
    assert c1.tool_context.tool_calls == c2.tool_context.tool_calls == [{"name": "x"}]


def test_records_construct_like_dataclasses():
    r = models.AnalysisResult("tool", enums.ReflectionType.TOOL)
    assert (r.findings, r.issues_found, r.score, r.metadata) == ([], 0, 0.0, {})
    assert models.AnalysisResult("a", "self", ["f"], 1, 0.5) == models.AnalysisResult(
        analyzer_name="a", reflection_type="self", findings=["f"], issues_found=1, score=0.5)
    with pytest.raises(TypeError):
        models.AnalysisResult("tool")
    with pytest.raises(TypeError):
        models.TriggerRule(reflection_type="tool")
    rule = models.TriggerRule("e", "tool")
    assert (rule.condition, rule.enabled) == ("", True)
    with pytest.raises(AttributeError):
        rule.nope = 1
    assert models.ReflectionIssue(metadata={"a": 1}) != models.ReflectionIssue()
    assert repr(models.ResourceUsage()) == "ResourceUsage(tokens=0, cost=0.0, duration_ms=0.0)"
    with pytest.raises(TypeError):
        hash(models.ResourceUsage())


def test_records_are_unrelated_to_the_evaluation_records():
    from quarlo.runtime.evaluation.types import models as evaluation
    for name in ("ExecutionResult", "AgentContext", "KnowledgeContext", "ToolContext"):
        assert getattr(models, name) is not getattr(evaluation, name)
    assert models.ExecutionResult() != evaluation.ExecutionResult()


@pytest.mark.parametrize("timeout,text", [(30.0, "30.0"), (0.5, "0.5"), (0.00001, "1e-05"), (1e16, "1e+16")])
def test_timeout_error_message(timeout, text):
    e = errors.ReflectionTimeoutError(timeout)
    assert str(e) == e.message == f"Reflection timed out after {text}s"
    assert e.code == "REFLECTION_TIMEOUT" and e.details == {"timeout": timeout}


def test_error_family():
    e = errors.ReflectionBudgetExceededError("tokens", 10000, 12500)
    assert e.message == "Reflection budget exceeded: tokens" and e.code == "REFLECTION_BUDGET_EXCEEDED"
    assert list(e.details.items()) == [("budget_type", "tokens"), ("limit", 10000), ("actual", 12500)]
    assert errors.ReflectionNotFoundError("").message == "Reflection '' not found"
    assert errors.ReflectionNotFoundError(reflection_id="r").details == {"reflection_id": "r"}
    for cls in (errors.ReflectionStrategyError, errors.ReflectionAnalyzerError):
        plain = cls("m")
        assert (plain.code, plain.details) == ("UNKNOWN_ERROR", {})
        d = {"k": 1}
        assert cls("m", "C", d).details is d
    for name in ("ReflectionTimeoutError", "ReflectionBudgetExceededError", "ReflectionStrategyError",
                 "ReflectionAnalyzerError", "ReflectionNotFoundError"):
        cls = getattr(errors, name)
        assert issubclass(cls, errors.ReflectionError) and issubclass(cls, QuarloError)
    import quarlo.runtime.reflection.errors as short
    assert short.ReflectionNotFoundError is errors.ReflectionNotFoundError
    assert sorted(short.__all__) == sorted(n for n in dir(errors) if n.startswith("Reflection"))


def test_config_defaults_and_fresh_lists():
    a, b = ReflectionConfig(), ReflectionConfig()
    assert a == b and a.default_strategy == "single_pass" and a.confidence_threshold == 0.5
    assert a.enabled_analyzers == ["reasoning", "tool", "knowledge", "memory", "error", "chain"]
    assert a.enabled_strategies == ["single_pass", "multi_pass", "iterative", "selective", "rule_based",
                                    "ai_assisted"]
    a.focus_areas.append("tool")
    assert a != b and ReflectionConfig().focus_areas == []
    assert ReflectionConfig(max_reflections=-1, enabled_analyzers=[]).max_reflections == -1
    assert [f for f in repr(ReflectionConfig()).split("(", 1)[1].split(", ") if "=" in f][0] == "enabled=True"


TYPES_ALL = ["ImprovementPriority", "ImprovementType", "IssueSeverity", "IssueType", "ReflectionStatus",
             "ReflectionType", "ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError",
             "ReflectionNotFoundError", "ReflectionStrategyError", "ReflectionTimeoutError", "AgentContext",
             "AnalysisResult", "ExecutionResult", "GoalContext", "ImprovementProposal", "KnowledgeContext",
             "MemoryContext", "ReflectionChunk", "ReflectionContext", "ReflectionIssue", "ReflectionMetrics",
             "ReflectionPolicies", "ReflectionRequest", "ReflectionResult", "ResourceUsage", "ToolContext",
             "TriggerRule"]

COMPONENTS = {
    "InMemoryConfidenceCalculator": "confidence.calculator",
    "InMemoryReflectionContextManager": "context.manager",
    "InMemoryImprovementGenerator": "detection.improvement_generator",
    "InMemoryIssueDetector": "detection.issue_detector",
    "InMemoryReflectionHistoryManager": "history.manager",
    "ReflectionObservability": "observability",
    "ReflectionPipeline": "pipeline.pipeline",
    "InMemoryReflectionPolicyManager": "policies.manager",
    "InMemoryAnalyzerRegistry": "registry.analyzer_registry",
    "InMemoryReflectionRegistry": "registry.reflection_registry",
    "InMemoryStrategyRegistry": "registry.strategy_registry",
    "ReflectionRuntime": "runtime",
}


def test_package_surfaces_are_the_defining_classes():
    import importlib
    import quarlo.runtime.reflection as pkg
    import quarlo.runtime.reflection.types as types
    assert types.__all__ == TYPES_ALL
    assert pkg.__all__[:29] == TYPES_ALL and pkg.__all__[29:] == list(COMPONENTS)
    for name in TYPES_ALL:
        assert getattr(pkg, name) is getattr(types, name)
    for name, module in COMPONENTS.items():
        assert getattr(pkg, name) is getattr(importlib.import_module(f"quarlo.runtime.reflection.{module}"), name)
    for hidden in ("ReflectionConfig", "ChainAnalyzer", "ContextScope", "ContextCollector",
                   "ReflectionAnalyzerInterface", "InMemoryIssueDetectorRegistry"):
        assert hidden not in pkg.__all__


def test_loading_the_package_loads_only_its_modules_and_is_silent():
    code = textwrap.dedent("""
        import sys, warnings, logging
        records = []
        logging.getLogger().addHandler(type("H", (logging.Handler,), {"emit": lambda s, r: records.append(r)})())
        logging.getLogger().setLevel(logging.DEBUG)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            before = set(sys.modules)
            import quarlo.runtime.reflection
        loaded = sorted(m for m in set(sys.modules) - before if m.startswith("quarlo.runtime.reflection"))
        print(loaded, len(caught), len(records))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    loaded, n_warnings, n_logs = out.rsplit(" ", 2)
    assert (n_warnings, n_logs.strip()) == ("0", "0")
    modules = eval(loaded)
    expected = {"quarlo.runtime.reflection", "quarlo.runtime.reflection.types",
                "quarlo.runtime.reflection.types.enums", "quarlo.runtime.reflection.types.errors",
                "quarlo.runtime.reflection.types.models", "quarlo.runtime.reflection.confidence",
                "quarlo.runtime.reflection.context", "quarlo.runtime.reflection.detection",
                "quarlo.runtime.reflection.registry", "quarlo.runtime.reflection.history",
                "quarlo.runtime.reflection.pipeline", "quarlo.runtime.reflection.policies"} | {
                    f"quarlo.runtime.reflection.{m}" for m in COMPONENTS.values()}
    assert expected <= set(modules)
    # Nothing beyond the defining modules, their packages and their packages' siblings: no analyzer,
    # interface or configuration module is loaded.
    for extra in set(modules) - expected:
        assert extra.rsplit(".", 1)[0] in {"quarlo.runtime.reflection.context", "quarlo.runtime.reflection.registry",
                                           "quarlo.runtime.reflection.history"}
