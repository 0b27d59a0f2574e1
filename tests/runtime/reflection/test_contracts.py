"""Component interfaces, the strategy result record and the registries."""
import inspect

import pytest

from quarlo.runtime.reflection import interfaces, registry
from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.models import ReflectionResult

REGISTRIES = [("InMemoryAnalyzerRegistry", "analyzer", True), ("InMemoryStrategyRegistry", "strategy", False),
              ("InMemoryIssueDetectorRegistry", "detector", False),
              ("InMemoryImprovementGeneratorRegistry", "generator", False),
              ("InMemoryConfidenceCalculatorRegistry", "calculator", False)]


def test_interfaces_are_abstract_and_listed():
    assert interfaces.__all__ == ["ConfidenceCalculatorInterface", "ImprovementGeneratorInterface",
                                  "IssueDetectorInterface", "ReflectionAnalyzerInterface",
                                  "ReflectionRuntimeInterface", "ReflectionStrategyInterface"]
    for name in interfaces.__all__:
        with pytest.raises(TypeError):
            getattr(interfaces, name)()
    analyzer = interfaces.ReflectionAnalyzerInterface
    assert inspect.iscoroutinefunction(analyzer.analyze)
    assert list(inspect.signature(interfaces.ConfidenceCalculatorInterface.calculate).parameters) == [
        "self", "analysis_results", "issues", "context"]
    assert not inspect.iscoroutinefunction(interfaces.ReflectionRuntimeInterface.get_reflection)

    class Mine(analyzer):
        name = "mine"
        supported_types = []

        async def analyze(self, context):
            return None

    assert isinstance(Mine(), analyzer)


def test_strategy_result_shares_lists_and_nonempty_metadata():
    results, meta = [], {"a": 1}
    r = ReflectionStrategyResult(results, "single_pass", meta)
    assert r.analysis_results is results and r.metadata is meta and r.strategy_name == "single_pass"
    empty = {}
    r2 = ReflectionStrategyResult(results, "x", empty)
    empty["later"] = 1
    assert r2.metadata == {} and r2.metadata is not empty
    assert ReflectionStrategyResult([], "y").metadata == {}
    results.append(1)
    assert r.analysis_results == [1]


@pytest.mark.parametrize("cls_name,arg,with_all", REGISTRIES)
def test_component_registries(cls_name, arg, with_all):
    cls = getattr(registry, cls_name)
    reg = cls()
    assert reg.list_names() == [] and reg.get("a") is None and not reg.has("a")
    x, y, z = object(), object(), object()
    reg.register("a", x)
    reg.register(name="b", **{arg: y})
    reg.register("a", z)
    assert reg.list_names() == ["a", "b"] and reg.get("a") is z
    assert not reg.has("A")
    reg.register("", None)
    assert reg.has("") and reg.get("") is None
    names = reg.list_names()
    names.append("zzz")
    assert reg.list_names() == ["a", "b", ""]
    assert hasattr(reg, "all") == with_all
    if with_all:
        reg.register("c", z)
        assert reg.all() == [z, y, None, z]


def test_reflection_registry():
    reg = registry.InMemoryReflectionRegistry()
    assert (reg.count(), reg.all(), reg.get("x"), reg.remove("x")) == (0, [], None, False)
    r1, r2, r3 = (ReflectionResult(reflection_id=i) for i in ("r1", "r2", "r3"))
    for r in (r1, r2, r3):
        reg.register(r)
    assert reg.all(-1) == [r1, r2] and reg.all(-3) == [] and reg.all(0) == [] and reg.all(10) == [r1, r2, r3]
    assert reg.remove("r1") and not reg.remove("r1") and reg.count() == 2
    reg.register(r1)
    assert reg.all() == [r2, r3, r1]
    newer = ReflectionResult(reflection_id="r2", summary="new")
    reg.register(newer)
    assert reg.all() == [newer, r3, r1] and reg.count() == 3
    r3.reflection_id = "moved"
    assert reg.get("r3") is r3
    many = registry.InMemoryReflectionRegistry()
    results = [ReflectionResult(reflection_id=str(i)) for i in range(150)]
    for r in results:
        many.register(r)
    assert many.all() == results[:100] and many.count() == 150
    blank = registry.InMemoryReflectionRegistry()
    blank.register(ReflectionResult())
    blank.register(ReflectionResult(summary="second"))
    assert blank.count() == 1 and blank.get("").summary == "second"


def test_registry_package_names():
    assert registry.__all__ == ["InMemoryAnalyzerRegistry", "InMemoryConfidenceCalculatorRegistry",
                                "InMemoryImprovementGeneratorRegistry", "InMemoryIssueDetectorRegistry",
                                "InMemoryReflectionRegistry", "InMemoryStrategyRegistry"]
