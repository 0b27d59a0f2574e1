import inspect

import pytest

from quarlo.runtime.prompt.components.builtin import GroundingRulesComponent, SafetyInstructionComponent
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.composer import PromptComposer
from quarlo.runtime.prompt.context import ContextCollector
from quarlo.runtime.prompt.optimizers.engine import PromptOptimizerEngine
from quarlo.runtime.prompt.transformers.pipeline import PromptTransformerPipeline
from quarlo.runtime.prompt.validators.builtin import TokenLimitValidator
from quarlo.runtime.prompt.validators.engine import PromptValidatorEngine


@pytest.mark.parametrize("obj, text", [
    (PromptComposer, "(registry: 'PromptComponentRegistry', config: 'CompositionConfig | None' = None)"),
    (PromptComposer.compose, "(self, context: 'PromptContext', capability: 'str | None' = None)"),
    (GroundingRulesComponent, "(refusal_marker: 'str' = 'INSUFFICIENT_EVIDENCE')"),
    (SafetyInstructionComponent.render, "(self, context: 'Any')"),
    (PromptComponentRegistry.register, "(self, component: 'PromptComponent')"),
    (TokenLimitValidator, "(max_tokens: 'int' = 8000)"),
    (PromptValidatorEngine.validate, "(self, prompt: 'str', context: 'Any')"),
    (PromptOptimizerEngine, "(optimizers: 'list[PromptOptimizer] | None' = None)"),
    (PromptTransformerPipeline.transform, "(self, prompt: 'str', context: 'Any', capability: 'str | None' = None)"),
])
def test_signatures(obj, text):
    assert str(inspect.signature(obj)) == text


def test_coroutine_functions():
    for fn in (PromptComposer.compose, ContextCollector.collect, PromptValidatorEngine.validate,
               PromptTransformerPipeline.transform, PromptOptimizerEngine.optimize):
        assert inspect.iscoroutinefunction(fn)


@pytest.mark.parametrize("call, message", [
    (lambda: PromptComposer(), "PromptComposer.__init__() missing 1 required positional argument: 'registry'"),
    (lambda: PromptComposer(PromptComponentRegistry(), None, 3), "takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: TokenLimitValidator(limit=3), "got an unexpected keyword argument 'limit'"),
    (lambda: SafetyInstructionComponent(1), "takes 1 positional argument but 2 were given"),
    (lambda: PromptComponentRegistry().register(), "missing 1 required positional argument: 'component'"),
])
def test_argument_errors_are_pythons(call, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()
