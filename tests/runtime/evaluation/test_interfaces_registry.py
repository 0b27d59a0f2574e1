"""The abstract contracts and the in-memory registries of the evaluation framework."""
import inspect

import pytest

from quarlo.runtime.evaluation import interfaces
from quarlo.runtime.evaluation.registry import (
    InMemoryEvaluationRegistry,
    InMemoryEvaluatorRegistry,
    InMemoryMetricRegistry,
    InMemoryScorerRegistry,
    InMemoryStrategyRegistry,
)


def test_interfaces_export_list():
    assert interfaces.__all__ == ["ConfidenceAssessorInterface", "EvaluatorInterface", "MetricInterface",
                                  "RecommendationGeneratorInterface", "EvaluationRuntimeInterface", "ScorerInterface"]
    for name in interfaces.__all__:
        with pytest.raises(TypeError, match="abstract"):
            getattr(interfaces, name)()


def test_incomplete_subclasses_are_refused():
    class Partial(interfaces.EvaluatorInterface):
        name = "x"

        async def evaluate(self, context):
            return []

    with pytest.raises(TypeError, match="supported_types"):
        Partial()

    class Whole(Partial):
        @property
        def supported_types(self):
            return []

    assert isinstance(Whole(), interfaces.EvaluatorInterface)

    class Scorer(interfaces.ScorerInterface):
        async def score(self, scores, weights):
            return {}

    with pytest.raises(TypeError, match="name"):
        Scorer()

    class Runtime(interfaces.EvaluationRuntimeInterface):
        async def evaluate(self, request):
            return None

        async def evaluate_stream(self, request):
            return None

        def get_evaluation(self, evaluation_id):
            return None

    with pytest.raises(TypeError, match="list_evaluations"):
        Runtime()


def test_contract_signatures():
    assert inspect.iscoroutinefunction(interfaces.EvaluatorInterface.evaluate)
    assert inspect.iscoroutinefunction(interfaces.MetricInterface.calculate)
    assert not inspect.iscoroutinefunction(interfaces.EvaluationRuntimeInterface.get_evaluation)
    sig = inspect.signature(interfaces.EvaluationRuntimeInterface.list_evaluations)
    assert [(p.name, p.default) for p in list(sig.parameters.values())[1:]] == [
        ("execution_id", None), ("evaluation_type", None), ("limit", 100)]
    assert list(inspect.signature(interfaces.RecommendationGeneratorInterface.generate).parameters) == [
        "self", "quality_assessment", "confidence", "context"]


ALL_REGISTRIES = [InMemoryEvaluationRegistry, InMemoryEvaluatorRegistry, InMemoryMetricRegistry,
                  InMemoryScorerRegistry, InMemoryStrategyRegistry]


@pytest.mark.parametrize("cls", ALL_REGISTRIES)
def test_registry_order_replacement_and_copies(cls):
    reg = cls()
    assert reg.list_names() == [] and reg.all() == [] and reg.get("x") is None and not reg.has("x")
    x, y, z = object(), object(), object()
    reg.register("goal", x)
    reg.register(name="plan", item=y)
    reg.register("goal", z)
    assert reg.list_names() == ["goal", "plan"] and reg.all() == [z, y] and reg.get("goal") is z
    names = reg.list_names()
    names.append("extra")
    reg.all().clear()
    assert reg.list_names() == ["goal", "plan"] and len(reg.all()) == 2
    reg.register("", None)
    assert reg.has("") and reg.get("") is None and reg.all()[-1] is None
    assert not reg.has("Goal") and not reg.has("GOAL")
    item = {"k": 1}
    reg.register("shared", item)
    reg.get("shared")["k"] = 2
    assert reg.get("shared") is item and item["k"] == 2


def test_evaluation_registry_remove_and_count():
    reg = InMemoryEvaluationRegistry()
    assert reg.count() == 0 and reg.remove("x") is None
    a, b = object(), object()
    reg.register("goal", a)
    reg.register("plan", b)
    assert reg.remove("absent") is None and reg.count() == 2 and reg.list_names() == ["goal", "plan"]
    assert reg.remove("goal") is a and reg.count() == 1
    reg.register("goal", a)
    assert reg.list_names() == ["plan", "goal"]
    for cls in ALL_REGISTRIES[1:]:
        assert not hasattr(cls, "remove") and not hasattr(cls, "count")
