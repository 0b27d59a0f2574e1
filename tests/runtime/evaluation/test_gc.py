"""The evaluation classes that hold Python objects survive an eager cyclic collector, and a cycle
through one of them is collected."""
import subprocess
import sys
import textwrap

CODE = textwrap.dedent("""
    import gc, weakref
    from quarlo.runtime.evaluation.evaluators import ContextRelevanceEvaluator, FaithfulnessEvaluator
    from quarlo.runtime.evaluation.metrics import CostEfficiencyMetric, LatencyMetric, TokenEfficiencyMetric
    from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry, InMemoryStrategyRegistry
    from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationResult
    from quarlo.runtime.evaluation.config import EvaluationConfig
    gc.set_threshold(1, 1, 1)
    for _ in range(50):
        for make in (lambda: FaithfulnessEvaluator(object()), lambda: ContextRelevanceEvaluator(None),
                     lambda: CostEfficiencyMetric(2.0), lambda: LatencyMetric(), lambda: TokenEfficiencyMetric(5),
                     InMemoryEvaluationRegistry, InMemoryStrategyRegistry, EvaluationContext, EvaluationResult,
                     EvaluationConfig):
            make()
    gc.set_threshold(700, 10, 10)

    class Provider:
        pass

    provider = Provider()
    judge = FaithfulnessEvaluator(provider)
    provider.judge = judge  # provider -> judge -> provider
    registry = InMemoryEvaluationRegistry()
    registry.register("self", registry)
    ctx = EvaluationContext()
    ctx.metadata["self"] = ctx
    refs = [weakref.ref(provider), weakref.ref(ctx)]
    del provider, judge, registry, ctx
    gc.collect()
    print(all(r() is None for r in refs))
""")


def test_eager_collector_and_cycles():
    done = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "True"
